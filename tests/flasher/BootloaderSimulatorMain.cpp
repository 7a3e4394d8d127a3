/*
    The bootloader simulator as a program of its own, for end-to-end runs of the
    real FirmwareFlasher binary:

        bootloader_simulator SLAVE_PATH_FILE FLASH_DUMP_FILE DUMP_LENGTH [paced|held-erase]

    writes the pseudo-terminal's slave path to the first file, keeps the number
    of acknowledged writes in SLAVE_PATH_FILE.writes, serves until it is sent
    SIGTERM or SIGINT, then writes the first DUMP_LENGTH bytes of its flash to
    the second file. With "paced", bytes take their real time on the line. With
    "held-erase", Extended Erase waits for SIGUSR1 before its final
    acknowledgement; while it waits, SLAVE_PATH_FILE.erasing exists.
*/

#include "support/BootloaderSimulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <pthread.h>

int main (int argc, char* argv[])
{
    const auto paced = argc == 5 && std::string (argv[4]) == "paced";
    const auto heldErase = argc == 5 && std::string (argv[4]) == "held-erase";

    if (argc != 4 && ! paced && ! heldErase)
    {
        std::fprintf (stderr, "usage: %s SLAVE_PATH_FILE FLASH_DUMP_FILE DUMP_LENGTH [paced|held-erase]\n", argv[0]);
        return 2;
    }

    // The serving thread inherits this mask, so the signals reach only sigwait below.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    BootloaderSimulator::Options options;
    options.pacedAtLineSpeed = paced;
    options.eraseHeld = heldErase;
    BootloaderSimulator simulator (options);

    {
        std::ofstream pathFile (argv[1]);
        pathFile << simulator.getSlavePath() << "\n";
    }

    const std::string writesFile = std::string (argv[1]) + ".writes";
    const std::string erasingFile = std::string (argv[1]) + ".erasing";
    int writesShown = -1;
    bool erasingShown = false;
    const timespec tick { 0, 100 * 1000 * 1000 };

    for (;;)
    {
        const auto signal = sigtimedwait (&signals, nullptr, &tick);

        if (signal == SIGUSR1)
            simulator.releaseErase();
        else if (signal >= 0)
            break;

        if (simulator.isHoldingErase() != erasingShown)
        {
            erasingShown = ! erasingShown;

            if (erasingShown)
                std::ofstream (erasingFile) << "1\n";
            else
                std::remove (erasingFile.c_str());
        }

        const auto writes = simulator.getNumWrites();

        if (writes != writesShown)
        {
            std::ofstream (writesFile + ".new") << writes << "\n";
            std::rename ((writesFile + ".new").c_str(), writesFile.c_str());
            writesShown = writes;
        }
    }

    const auto length = (size_t) std::strtoul (argv[3], nullptr, 0);
    const auto flash = simulator.readFlash (BootloaderSimulator::flashBase, length);
    std::ofstream dump (argv[2], std::ios::binary);
    dump.write (reinterpret_cast<const char*> (flash.data()), (std::streamsize) flash.size());

    std::printf ("simulator: %d synchronisations, %d writes, %d erases\n",
                 simulator.getNumSyncs(), simulator.getNumWrites(), simulator.getNumErases());

    // How the conversation began, for a run that failed early.
    const auto received = simulator.getReceivedBytes();
    std::printf ("simulator: first bytes received:");

    for (size_t i = 0; i < received.size() && i < 24; ++i)
        std::printf (" %02X", received[i]);

    std::printf ("\n");
    return 0;
}
