#include "CompteurAllocations.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// malloc, calloc, realloc and free are replaced too (JUCE's HeapBlock and C libraries use them), on
// top of glibc's own entry points. Under a sanitizer they are left alone: the sanitizer has its own
// allocator behind them, and bypassing it would blind it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TESSALINE_COMPTE_MALLOC 0
#else
 #define TESSALINE_COMPTE_MALLOC 1
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
}
#endif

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

// The heap under operator new and delete, reached without being counted a second time.
void* mallocBrut (std::size_t taille) noexcept
{
#if TESSALINE_COMPTE_MALLOC
    return __libc_malloc (taille);
#else
    return std::malloc (taille);
#endif
}

void freeBrut (void* p) noexcept
{
#if TESSALINE_COMPTE_MALLOC
    __libc_free (p);
#else
    std::free (p);
#endif
}

void* allouer (std::size_t taille)
{
    noterAllocation();
    if (taille == 0)
        taille = 1;
    for (;;)
    {
        if (void* p = mallocBrut (taille))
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
    freeBrut (p);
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

#if ! defined(__cpp_sized_deallocation)
// Without sized deallocation (Clang's default) <new> does not declare the sized forms; they are
// replaced all the same, for a library or a build that calls them.
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
void operator delete (void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept;
#endif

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

#if TESSALINE_COMPTE_MALLOC
extern "C" void* malloc (size_t taille)
{
    noterAllocation();
    return __libc_malloc (taille);
}

extern "C" void* calloc (size_t nombre, size_t taille)
{
    noterAllocation();
    return __libc_calloc (nombre, taille);
}

// A reallocation counts as one allocation, and as a free too when it was given a block.
extern "C" void* realloc (void* p, size_t taille)
{
    noterAllocation();
    noterLiberation (p);
    return __libc_realloc (p, taille);
}

extern "C" void free (void* p)
{
    noterLiberation (p);
    __libc_free (p);
}
#endif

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
