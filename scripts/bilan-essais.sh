#!/usr/bin/env bash
# The test command's closing line, "gtest: N passed, N failed, N skipped", from GoogleTest's XML
# result files:
#
#   bash scripts/bilan-essais.sh MORTS FILE.xml...
#
# MORTS is the number of test programs that wrote no result file (a crash, a time-out): each counts
# as one failure, so the line never reads "0 failed" then.
#
# Counted case by case, from the <testcase> elements: the totals on <testsuites> know nothing of
# skips (GoogleTest 1.12 writes skipped= only on each <testsuite>, and counts disabled tests in
# tests=). A case is failed when it holds a <failure>, even if it skipped afterwards; skipped when
# GoogleTest marks it result="skipped" or gives it a <skipped> element, or when it did not run at
# all (disabled, status="notrun"); passed otherwise. Failure and skip texts are CDATA sections,
# which may hold anything, markup included: they are passed over, never read as elements.
set -euo pipefail
morts="${1:?usage: bilan-essais.sh MORTS FILE.xml...}"
shift

awk -v morts="$morts" '
  function clore() {
    if (! dansCas) return
    if (nonLance)    sautes++
    else if (echoue) echoues++
    else if (saute)  sautes++
    else             reussis++
    dansCas = 0
  }
  # The elements of a piece of text outside any CDATA section: attribute values never hold a raw
  # "<" or ">" there (GoogleTest escapes them).
  function balises(texte,    i, j, balise) {
    while ((i = index(texte, "<")) > 0) {
      texte = substr(texte, i + 1)
      j = index(texte, ">")
      balise = j > 0 ? substr(texte, 1, j - 1) : texte
      texte = j > 0 ? substr(texte, j + 1) : ""
      if (balise ~ /^testcase[ \t\/]/ || balise == "testcase") {
        clore()
        dansCas = 1; echoue = 0
        saute = balise ~ /[ \t]result="skipped"/
        nonLance = balise ~ /[ \t]status="notrun"/
        if (balise ~ /\/[ \t]*$/) clore()
      } else if (balise ~ /^\/testcase/) {
        clore()
      } else if (dansCas && balise ~ /^failure([ \t\/]|$)/) {
        echoue = 1
      } else if (dansCas && balise ~ /^skipped([ \t\/]|$)/) {
        saute = 1
      }
    }
  }
  FNR == 1 { clore(); cdata = 0 }
  {
    ligne = $0
    while (ligne != "") {
      if (cdata) {
        i = index(ligne, "]]>")
        if (i == 0) break
        ligne = substr(ligne, i + 3)
        cdata = 0
      } else {
        i = index(ligne, "<![CDATA[")
        if (i == 0) { balises(ligne); break }
        balises(substr(ligne, 1, i - 1))
        ligne = substr(ligne, i + 9)
        cdata = 1
      }
    }
  }
  END {
    clore()
    printf "gtest: %d passed, %d failed, %d skipped\n", reussis, echoues + morts, sautes
  }
' "$@" /dev/null
