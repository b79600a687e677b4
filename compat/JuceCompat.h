#pragma once
// The one place where this code meets differences between the JUCE it was designed against (9.x)
// and the JUCE 7.0.5 that Debian ships. Each bridge keeps the newer API's behaviour on top of the
// older one; a bridge is added only when code that is built needs it.

#include <juce_core/juce_core.h>
