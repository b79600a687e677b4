// Cases whose outcomes are known, for the test command's closing line (scripts/bilan-essais.sh):
// tests/bilan/essai-bilan.sh runs them and reads the XML GoogleTest writes for them. Some fail on
// purpose; this program is never part of the suite itself.

#include "support/Requis.h"

#include <gtest/gtest.h>

TEST (Bilan, Reussit) {}

TEST (Bilan, Echoue) { ADD_FAILURE() << "on purpose"; }

TEST (Bilan, Saute) { GTEST_SKIP() << "on purpose"; }

// Failed first, then skipped: a failure.
TEST (Bilan, EchouePuisSaute)
{
    ADD_FAILURE() << "on purpose";
    GTEST_SKIP() << "after the failure";
}

TEST (Bilan, DISABLED_Desactive) {}

// Texts that look like elements: read as text, never as cases.
TEST (Bilan, EchecAuTexteBalise)
{
    ADD_FAILURE() << "]]> </testcase> <testcase name=\"faux\" status=\"run\" result=\"completed\" />\n"
                     "    <testcase name=\"faux2\" status=\"run\" result=\"skipped\" />\n]]>";
}

TEST (Bilan, SauteAuTexteBalise) { GTEST_SKIP() << "\n    <failure message=\"x\" type=\"\"/>\n  </testcase>"; }

// Something of the machine missing: skipped, or failed when the run must have everything.
TEST (Bilan, ManqueUnOutil) { ESSAI_ABSENT ("xdotool missing"); }

TEST (BilanAutre, Reussit) {}
