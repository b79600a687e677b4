#pragma once
// The chord and key assistants and the MIDI keyboard input, each in its own header.

#include "assistants/Auto.h"
#include "assistants/ClavierMidi.h"
#include "assistants/Detection.h"
#include "assistants/Suggestion.h"
