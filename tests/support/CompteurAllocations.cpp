#include "CompteurAllocations.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread-local data with constant initialisation: safe to touch from inside operator new at
// any time, including during start-up and thread exit.
thread_local bool surveille = false;
thread_local int64_t nbAllocations = 0;
thread_local int64_t nbLiberations = 0;
thread_local int64_t nbVerrous = 0;

void noterAllocation() noexcept
{
    if (surveille)
        ++nbAllocations;
}

void noterLiberation (void* p) noexcept
{
    if (surveille && p != nullptr)
        ++nbLiberations;
}

void* allouer (std::size_t taille)
{
    noterAllocation();
    if (taille == 0)
        taille = 1;
    for (;;)
    {
        if (void* p = std::malloc (taille))
            return p;
        auto gestionnaire = std::get_new_handler();
        if (gestionnaire == nullptr)
            throw std::bad_alloc();
        gestionnaire();
    }
}

void* allouerAligne (std::size_t taille, std::align_val_t alignement)
{
    noterAllocation();
    auto a = static_cast<std::size_t> (alignement);
    if (a < sizeof (void*))
        a = sizeof (void*);
    if (taille == 0)
        taille = 1;
    for (;;)
    {
        void* p = nullptr;
        if (posix_memalign (&p, a, taille) == 0)
            return p;
        auto gestionnaire = std::get_new_handler();
        if (gestionnaire == nullptr)
            throw std::bad_alloc();
        gestionnaire();
    }
}

void liberer (void* p) noexcept
{
    noterLiberation (p);
    std::free (p);
}

using FonctionVerrou = int (*) (pthread_mutex_t*);
std::atomic<FonctionVerrou> verrouReel { nullptr };
std::atomic<FonctionVerrou> essaiReel { nullptr };

FonctionVerrou reelle (std::atomic<FonctionVerrou>& f, const char* nom) noexcept
{
    auto r = f.load (std::memory_order_acquire);
    if (r == nullptr)
    {
        r = reinterpret_cast<FonctionVerrou> (dlsym (RTLD_NEXT, nom));
        f.store (r, std::memory_order_release);
    }
    return r;
}
} // namespace

namespace compteur
{
Surveillance::Surveillance() : precedent (surveille)
{
    depart = { nbAllocations, nbLiberations, nbVerrous };
    surveille = true;
}

Surveillance::~Surveillance() { surveille = precedent; }

Bilan Surveillance::bilan() const
{
    return { nbAllocations - depart.allocations, nbLiberations - depart.liberations, nbVerrous - depart.verrous };
}
} // namespace compteur

// The replaced allocation functions: every form the language defines.
void* operator new (std::size_t n) { return allouer (n); }
void* operator new[] (std::size_t n) { return allouer (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allouer (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allouer (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return allouerAligne (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allouerAligne (n, a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allouerAligne (n, a); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allouerAligne (n, a); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { liberer (p); }
void operator delete[] (void* p) noexcept { liberer (p); }
void operator delete (void* p, std::size_t) noexcept { liberer (p); }
void operator delete[] (void* p, std::size_t) noexcept { liberer (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { liberer (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { liberer (p); }
void operator delete (void* p, std::align_val_t) noexcept { liberer (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { liberer (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { liberer (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { liberer (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { liberer (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { liberer (p); }

// Mutex locks are counted the same way; the real functions are found behind this program's own.
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (surveille)
        ++nbVerrous;
    return reelle (verrouReel, "pthread_mutex_lock") (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (surveille)
        ++nbVerrous;
    return reelle (essaiReel, "pthread_mutex_trylock") (m);
}
