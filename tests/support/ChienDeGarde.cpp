#include "ChienDeGarde.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
constexpr std::chrono::milliseconds ROND { 50 };

class Chien
{
public:
    Chien() : fil ([this] { veiller(); }) {}

    ~Chien()
    {
        {
            std::lock_guard<std::mutex> l (m);
            fini = true;
        }
        cv.notify_one();
        fil.join();
    }

    void armer (const char* q, int64_t n, std::chrono::milliseconds limite)
    {
        {
            std::lock_guard<std::mutex> l (m);
            quoi = q;
            numero = n;
            echeance = std::chrono::steady_clock::now() + limite;
            arme = true;
        }
        // No wake-up: the watchdog looks again at least every ROND, which keeps arming cheap.
    }

    void desarmer()
    {
        std::lock_guard<std::mutex> l (m);
        arme = false;
    }

private:
    // Watchdog thread. Looks at the armed step every ROND, and ends the process when a step is
    // still armed past its deadline.
    void veiller()
    {
        std::unique_lock<std::mutex> l (m);

        while (! fini)
        {
            if (arme && std::chrono::steady_clock::now() >= echeance)
            {
                if (numero >= 0)
                    std::fprintf (stderr, "\nTIME LIMIT: %s #%lld did not return in time; stopping the tests.\n",
                                  quoi, (long long) numero);
                else
                    std::fprintf (stderr, "\nTIME LIMIT: %s did not return in time; stopping the tests.\n", quoi);
                std::fflush (stderr);
                std::_Exit (3);
            }

            cv.wait_for (l, ROND);
        }
    }

    std::mutex m;
    std::condition_variable cv;
    const char* quoi = "";
    int64_t numero = -1;
    std::chrono::steady_clock::time_point echeance {};
    bool arme = false;
    bool fini = false;
    std::thread fil;
};

Chien& chien()
{
    static Chien c;
    return c;
}
} // namespace

namespace delai
{
void armer (const char* quoi, int64_t numero, std::chrono::milliseconds limite) { chien().armer (quoi, numero, limite); }
void desarmer() { chien().desarmer(); }
} // namespace delai
