#!/usr/bin/env bash
# The test command's closing line (scripts/bilan-essais.sh) over the XML GoogleTest really writes:
#
#   essai-bilan.sh CAS_BILAN TESSALINE_TESTS BILAN_ESSAIS
#
# CAS_BILAN is the program of tests/bilan/CasBilan.cpp, whose cases pass, fail, skip, are disabled
# and carry texts that look like elements; TESSALINE_TESTS is the in-process test program, one of
# whose display tests must skip without a display, and fail there when the run must have everything
# (TESSALINE_ESSAIS_COMPLETS, set by scripts/run-tests.sh).
set -uo pipefail
cas="$1" essais="$2" bilan="$3"
dossier="$(mktemp -d)"
trap 'rm -rf "$dossier"' EXIT
echecs=0

# attendre NOM ATTENDU OBTENU
attendre() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1: expected \"$2\", got \"$3\""
    echecs=$((echecs + 1))
  fi
}

# lancer SORTIE.xml PROGRAMME ARGUMENTS... under the environment given before it; prints the exit
# code. GTEST_OUTPUT is dropped: under the test command it names the directory of the suite's own
# result files, which these runs must not touch.
lancer() {
  local sortie="$1"
  shift
  "$@" --gtest_output="xml:$sortie" >"$sortie.log" 2>&1
  echo $?
}

libre="$dossier/libre.xml" complet="$dossier/complet.xml"
code=$(lancer "$libre" env -u GTEST_OUTPUT -u TESSALINE_ESSAIS_COMPLETS "$cas")
attendre "cases, missing tool allowed: exit" 1 "$code"
attendre "cases, missing tool allowed" "gtest: 2 passed, 3 failed, 4 skipped" "$(bash "$bilan" 0 "$libre")"

code=$(lancer "$complet" env -u GTEST_OUTPUT TESSALINE_ESSAIS_COMPLETS=1 "$cas")
attendre "cases, everything required: exit" 1 "$code"
attendre "cases, everything required" "gtest: 2 passed, 4 failed, 3 skipped" "$(bash "$bilan" 0 "$complet")"

attendre "two files and a program that died" "gtest: 4 passed, 8 failed, 7 skipped" \
  "$(bash "$bilan" 1 "$libre" "$complet")"
attendre "no file at all" "gtest: 0 passed, 2 failed, 0 skipped" "$(bash "$bilan" 2)"

# A display test of the real suite with no display.
filtre='Harnais.ClicsEtGlissesArriventAuBonComposantALaBonnePlace'
sans="$dossier/sans-ecran.xml" requis="$dossier/ecran-requis.xml"
code=$(lancer "$sans" env -u GTEST_OUTPUT -u TESSALINE_ESSAIS_COMPLETS -u DISPLAY "$essais" --gtest_filter="$filtre")
attendre "no display, display allowed to be missing: exit" 0 "$code"
attendre "no display, display allowed to be missing" "gtest: 0 passed, 0 failed, 1 skipped" "$(bash "$bilan" 0 "$sans")"
code=$(lancer "$requis" env -u GTEST_OUTPUT -u DISPLAY TESSALINE_ESSAIS_COMPLETS=1 "$essais" --gtest_filter="$filtre")
attendre "no display under the test command: exit" 1 "$code"
attendre "no display under the test command" "gtest: 0 passed, 1 failed, 0 skipped" "$(bash "$bilan" 0 "$requis")"

[ "$echecs" -eq 0 ] || { echo "$echecs check(s) failed; the runs' output is below"; tail -n +1 "$dossier"/*.log; exit 1; }
