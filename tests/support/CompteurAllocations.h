#pragma once
// Counts heap allocations, frees and mutex locks made by one thread while a watch is on, through a
// replacement of every global operator new and delete, of malloc, calloc, realloc and free, and of
// pthread_mutex_lock for the whole test program (malloc and company are left to the sanitizer in a
// sanitizer build). Off, the cost is one thread-local test per call. Used to prove that the audio road neither
// allocates nor locks.

#include <cstdint>

namespace compteur
{
struct Bilan
{
    int64_t allocations = 0;
    int64_t liberations = 0;
    int64_t verrous = 0;
};

// Counts what the calling thread does while it lives.
class Surveillance
{
public:
    Surveillance();
    ~Surveillance();
    Surveillance (const Surveillance&) = delete;
    Surveillance& operator= (const Surveillance&) = delete;

    Bilan bilan() const;

private:
    Bilan depart;
    bool precedent;
};
} // namespace compteur
