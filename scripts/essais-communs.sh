# Shared by scripts/asan.sh, scripts/tsan.sh and scripts/chacun-seul.sh (sourced, not run): an X
# display for the editor tests (a private Xvfb when none is set, as scripts/run-tests.sh does), and
# both test programs of a build run with one GoogleTest filter, failing when either program fails or
# a sanitizer reported. A program whose tests the filter leaves out runs nothing and passes.

# Prefix for the test programs (tsan.sh sets it to run without address-space randomisation).
lanceur=("${lanceur[@]+"${lanceur[@]}"}")

xvfb_pid=""
arreter_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }

demarrer_xvfb() {
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null || { echo "no X display: the editor tests will be skipped" >&2; return 0; }
  trap arreter_xvfb EXIT
  local numero
  numero="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$numero" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$numero" ] && break; sleep 0.1; done
  [ -s "$numero" ] && export DISPLAY=":$(tr -d '[:space:]' <"$numero")"
  rm -f "$numero"
}

# lancer_les_deux BUILD_DIR FILTER
lancer_les_deux() {
  local dossier="$1" filtre="$2" statut=0 programme
  demarrer_xvfb
  for programme in tessaline_tests tessaline_host_tests; do
    echo "== $programme --gtest_filter=$filtre"
    "${lanceur[@]+"${lanceur[@]}"}" "$dossier/tests/$programme" --gtest_filter="$filtre" </dev/null || {
      local code=$?
      echo "== $programme failed (exit $code)" >&2
      statut=1
    }
  done
  return "$statut"
}
