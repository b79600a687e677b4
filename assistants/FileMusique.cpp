#include "assistants/FileMusique.h"

namespace virelane
{
void FileMusique::preparer (double sampleRate) { frequence = sampleRate; }

void FileMusique::pousser (const float* const*, int, int, const Position&) noexcept {}
} // namespace virelane
