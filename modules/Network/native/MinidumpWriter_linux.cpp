// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/SystemQueries.h"
#include "Network/native/MinidumpWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace Talvo::MinidumpWriter
{
namespace
{
    using juce::uint16;
    using juce::uint32;
    using juce::uint64;
    using juce::uint8;

    // The published minidump layout: little-endian numbers, records packed without padding, every location an
    // offset from the start of the file. Sizes and field offsets of the records we write:
    constexpr uint32 dumpSignature = 0x504d444d; // "MDMP"
    constexpr uint32 dumpFormatVersion = 0xa793;
    constexpr size_t headerSize = 32; // signature, version, stream count, directory, checksum, time, flags
    constexpr size_t directoryEntrySize = 12;
    constexpr size_t systemInfoSize = 56;
    constexpr size_t threadSize = 48;      // id, suspend count, priority class, priority, TEB, stack, context
    constexpr size_t memoryRangeSize = 16; // start, size, offset
    constexpr size_t exceptionStreamSize = 168;
    constexpr size_t moduleSize = 108;
    constexpr uint32 fixedFileInfoSignature = 0xfeef04bd;

    enum StreamType : uint32
    {
        threadListStream = 3,
        moduleListStream = 4,
        memoryListStream = 5,
        exceptionStream = 6,
        systemInfoStream = 7
    };
    constexpr uint32 streamCount = 5;

#if defined(__x86_64__)
    // The x86-64 thread context: home slots, flags, segments, debug and general registers, then the FXSAVE area.
    constexpr size_t contextSize = 1232;
    constexpr uint32 contextFlags = 0x0010000f; // x86-64: control, integer, segments and floating point
    constexpr uint16 processorArchitecture = 9;
    static_assert (sizeof (_libc_fpstate) == 512, "the FXSAVE area the context holds");
#else
    constexpr size_t contextSize = 0; // no context layout for this processor: registers are left out
    constexpr uint16 processorArchitecture = 0xffff;
#endif

    constexpr size_t maxStackBytes = 256 * 1024;
    constexpr uint64 maxStackSpan = (uint64) 1 << 30; // farther from its end, a stack pointer is on no thread's stack

    // Byte writers for the image; the signal handler uses them too, so they only store bytes.
    void put16 (uint8* at, uint16 v) noexcept
    {
        at[0] = (uint8) v;
        at[1] = (uint8) (v >> 8);
    }
    void put32 (uint8* at, uint32 v) noexcept
    {
        for (int i = 0; i < 4; ++i)
            at[i] = (uint8) (v >> (8 * i));
    }
    void put64 (uint8* at, uint64 v) noexcept
    {
        for (int i = 0; i < 8; ++i)
            at[i] = (uint8) (v >> (8 * i));
    }

    /** Everything a dump needs that does not depend on the crash, laid out before any crash happens. */
    struct PreparedDump
    {
        // The prepared name first, then numbered siblings free when it was prepared: another instance may have
        // died first and left its dump under the same name, which is never replaced.
        static constexpr int numPaths = 4;
        char paths[numPaths][PATH_MAX] {};
        std::vector<uint8> image; // the whole dump but the stack bytes, which follow at stackOffset
        size_t stackOffset = 0;
        size_t pageSize = 4096;

        // Where the handler fills in the crash.
        size_t timeOffset = 0, threadOffset = 0, memoryRangeOffset = 0, exceptionOffset = 0, contextOffset = 0;
    };

    /** Prepared dumps and alternate stacks live until the process ends: a handler on another thread may be using
        the previous ones while a new set-up runs. Held here so that nothing looks leaked. */
    struct KeptForever
    {
        std::mutex lock;
        std::vector<std::unique_ptr<PreparedDump>> dumps;
        std::vector<std::unique_ptr<char[]>> stacks;
    };

    KeptForever& keptForever()
    {
        static auto* kept = new KeptForever();
        return *kept;
    }

    std::atomic<PreparedDump*> preparedDump { nullptr };
    std::atomic<bool> isWritingDump { false };

    // Where a crashing thread's stack ends, so that the dump holds nothing above it. The main thread's ends where
    // the system put the arguments, the environment and the auxiliary vector: the address of the argument count.
    // Another thread's stack lies below its thread-local storage and its thread descriptor, a fixed distance below
    // the thread's pthread_self(); threadStackReserve is that distance down to the frame of the thread's start
    // routine, measured once on a thread of our own. 0: not known, and no stack bytes are written.
    std::atomic<uint64> mainStackEnd { 0 };
    std::atomic<uint64> threadStackReserve { 0 };

    static_assert (std::atomic<PreparedDump*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                       && std::atomic<uint64>::is_always_lock_free,
                   "the signal handler may only use lock-free atomics");
    constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS };

    //==========================================================================
    struct Module
    {
        uint64 base = 0;
        uint32 size = 0;
        juce::String name;
    };

    /** The running executable, then every shared object loaded now, with the address range of their segments. */
    std::vector<Module> loadedModules()
    {
        std::vector<Module> modules;
        dl_iterate_phdr (
            [] (dl_phdr_info* info, size_t, void* context)
            {
                uint64 low = UINT64_MAX, high = 0;
                for (int i = 0; i < info->dlpi_phnum; ++i)
                {
                    const auto& segment = info->dlpi_phdr[i];
                    if (segment.p_type == PT_LOAD)
                    {
                        low = std::min<uint64> (low, segment.p_vaddr);
                        high = std::max<uint64> (high, segment.p_vaddr + segment.p_memsz);
                    }
                }
                auto& list = *static_cast<std::vector<Module>*> (context);
                // The executable always comes first, with no name of its own.
                const auto name =
                    list.empty() ? juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName()
                                 : juce::String (info->dlpi_name);
                if (high > low)
                    list.push_back ({ info->dlpi_addr + low, (uint32) (high - low), name });
                return 0;
            },
            &modules);
        return modules;
    }

    /** The dump's file names: the target's, then numbered siblings that are free now. False when the target's
        path is empty or too long for the system. */
    bool preparePaths (PreparedDump& dump, const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.empty() || path.size() >= sizeof (dump.paths[0]))
            return false;
        std::memcpy (dump.paths[0], path.c_str(), path.size() + 1);

        int pathsSet = 1;
        for (int number = 2; pathsSet < PreparedDump::numPaths && number < 1000; ++number)
        {
            const auto sibling = file.getSiblingFile (file.getFileNameWithoutExtension() + "(" + juce::String (number)
                                                      + ")" + file.getFileExtension());
            const auto siblingPath = sibling.getFullPathName().toStdString();
            if (sibling.exists() || siblingPath.size() >= sizeof (dump.paths[pathsSet]))
                continue;
            std::memcpy (dump.paths[pathsSet], siblingPath.c_str(), siblingPath.size() + 1);
            ++pathsSet;
        }
        return true;
    }

    /** Lays out a dump image: records one after the other on 8-byte boundaries, and the streams listed in the
        directory that follows the header. */
    class ImageLayout
    {
    public:
        explicit ImageLayout (std::vector<uint8>& imageToFill) : image (imageToFill)
        {
            append (headerSize);
            directory = append (streamCount * directoryEntrySize);
        }

        /** Adds zeroed room for a record; returns its offset. */
        size_t append (size_t size)
        {
            image.resize ((image.size() + 7) & ~(size_t) 7, 0);
            const auto at = image.size();
            image.resize (at + size, 0);
            return at;
        }

        /** Adds room for a stream and its entry in the directory; returns the stream's offset. */
        size_t addStream (StreamType type, size_t size)
        {
            const auto at = append (size);
            auto* entry = image.data() + directory + directoryEntrySize * streamsAdded++;
            put32 (entry, type);
            put32 (entry + 4, (uint32) size);
            put32 (entry + 8, (uint32) at);
            return at;
        }

        uint8* at (size_t offset) { return image.data() + offset; }
        size_t getDirectory() const { return directory; }

    private:
        std::vector<uint8>& image;
        size_t directory = 0;
        uint32 streamsAdded = 0;
    };

    /** The system as the program presents itself everywhere: the emulated Windows version. */
    void addSystemInfo (ImageLayout& layout)
    {
        const auto systemInfo = layout.addStream (systemInfoStream, systemInfoSize);
        const auto noServicePack = layout.append (6); // an empty string: its length and the terminator

        const auto os = juce::StringArray::fromTokens (getOSVersion(), ".", {});
        auto* s = layout.at (systemInfo);
        put16 (s, processorArchitecture);
        s[6] = (uint8) juce::jlimit (1, 255, juce::SystemStats::getNumCpus());
        s[7] = 1; // a workstation
        put32 (s + 8, (uint32) os[0].getIntValue());
        put32 (s + 12, (uint32) os[1].getIntValue());
        put32 (s + 16, (uint32) os[2].getIntValue());
        put32 (s + 20, 2); // the NT platform
        put32 (s + 24, (uint32) noServicePack);
    }

    /** Room for what the handler fills in: the crashing thread, its stack's range, the exception and the
        thread's context. */
    void addCrashRecords (PreparedDump& dump, ImageLayout& layout)
    {
        dump.threadOffset = layout.addStream (threadListStream, 4 + threadSize) + 4;
        dump.memoryRangeOffset = layout.addStream (memoryListStream, 4 + memoryRangeSize) + 4;
        dump.exceptionOffset = layout.addStream (exceptionStream, exceptionStreamSize);
        dump.contextOffset = layout.append (contextSize);
    }

    /** The fixed file information of a version resource: signature, structure version, file and product
        versions, then flags, system and type (an application). */
    void putFixedFileInfo (uint8* record, FileVersion version)
    {
        put32 (record + 24, fixedFileInfoSignature);
        put32 (record + 28, 0x00010000);
        for (auto offset : { 32, 40 })
        {
            put32 (record + offset, (uint32) version.major << 16 | version.minor);
            put32 (record + offset + 4, (uint32) version.build << 16 | version.revision);
        }
        put32 (record + 60, 1);
    }

    /** The loaded modules with their names; the executable's carries the version. */
    void addModuleList (ImageLayout& layout, FileVersion version)
    {
        const auto modules = loadedModules();
        const auto moduleList = layout.addStream (moduleListStream, 4 + modules.size() * moduleSize);
        put32 (layout.at (moduleList), (uint32) modules.size());
        for (size_t i = 0; i < modules.size(); ++i)
        {
            const auto& module = modules[i];
            const auto name = module.name.toUTF16();
            const auto nameBytes = name.sizeInBytes() - sizeof (juce::CharPointer_UTF16::CharType);
            const auto nameOffset = layout.append (4 + nameBytes + 2);
            put32 (layout.at (nameOffset), (uint32) nameBytes);
            std::memcpy (layout.at (nameOffset + 4), name.getAddress(), nameBytes);

            auto* record = layout.at (moduleList + 4 + i * moduleSize);
            put64 (record, module.base);
            put32 (record + 8, module.size);
            put32 (record + 20, (uint32) nameOffset);
            if (i == 0)
                putFixedFileInfo (record, version);
        }
    }

    /** The header, and the links between the crash records: the thread's stack and context, the memory range of
        the same stack, and the exception's pointer to the same context. The stack bytes follow the image. */
    void linkRecords (PreparedDump& dump, ImageLayout& layout)
    {
        dump.stackOffset = (dump.image.size() + 15) & ~(size_t) 15;

        auto* header = layout.at (0);
        put32 (header, dumpSignature);
        put32 (header + 4, dumpFormatVersion);
        put32 (header + 8, streamCount);
        put32 (header + 12, (uint32) layout.getDirectory());
        dump.timeOffset = 20;

        put32 (layout.at (dump.threadOffset - 4), 1);
        put32 (layout.at (dump.threadOffset + 36), (uint32) dump.stackOffset);
        put32 (layout.at (dump.threadOffset + 40), (uint32) contextSize);
        put32 (layout.at (dump.threadOffset + 44), (uint32) dump.contextOffset);
        put32 (layout.at (dump.memoryRangeOffset - 4), 1);
        put32 (layout.at (dump.memoryRangeOffset + 12), (uint32) dump.stackOffset);
        put32 (layout.at (dump.exceptionOffset + 160), (uint32) contextSize);
        put32 (layout.at (dump.exceptionOffset + 164), (uint32) dump.contextOffset);
#if defined(__x86_64__)
        put32 (layout.at (dump.contextOffset + 48), contextFlags);
#endif
    }

    /** The main thread's stack end: the start of the stack as the system reports it, which is where the argument
        count lies, below the arguments and the environment. 0 when it cannot be read. */
    uint64 readMainStackEnd()
    {
        // Read directly: the file announces no size, and a stream that believes the size reads nothing.
        char buffer[4096] = {};
        const int fd = ::open ("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        const auto got = ::read (fd, buffer, sizeof (buffer) - 1);
        ::close (fd);
        const auto stat = juce::String (buffer, got > 0 ? (size_t) got : 0);
        // The fields after the command name, which itself may hold blanks and parentheses; the line's 28th field is
        // the start of the stack.
        const auto fields =
            juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        constexpr int startStackField = 28 - 3;
        return fields.size() > startStackField ? (uint64) fields[startStackField].getLargeIntValue() : 0;
    }

    /** The start routine of a thread made only to measure how far below its pthread_self() the routine's frame
        begins: the frame's top, just above the return address into the C library's thread start. Every thread the C
        library starts has its start routine's frame at that distance (its descriptor, thread-local storage and
        first frame are laid out alike), so the same distance below another thread's pthread_self() ends its stack
        with its start routine's frame. */
    void* measureThreadStackReserve (void*)
    {
        const auto frameTop = (uint64) reinterpret_cast<uintptr_t> (__builtin_frame_address (0)) + 16;
        const auto self = (uint64) pthread_self();
        if (self > frameTop && self - frameTop < maxStackSpan)
            threadStackReserve = self - frameTop;
        return nullptr;
    }

    void measureStackEnds()
    {
        static std::once_flag measured;
        std::call_once (measured,
                        []
                        {
                            mainStackEnd = readMainStackEnd();
                            pthread_t thread {};
                            if (::pthread_create (&thread, nullptr, &measureThreadStackReserve, nullptr) == 0)
                                ::pthread_join (thread, nullptr);
                        });
    }

    std::unique_ptr<PreparedDump> prepare (const juce::File& file, FileVersion version)
    {
        auto dump = std::make_unique<PreparedDump>();
        if (! preparePaths (*dump, file))
            return {};
        dump->pageSize = (size_t)::sysconf (_SC_PAGESIZE);

        ImageLayout layout (dump->image);
        addSystemInfo (layout);
        addCrashRecords (*dump, layout);
        addModuleList (layout, version);
        linkRecords (*dump, layout);
        return dump;
    }

    //==========================================================================
    // From here on everything runs inside the signal handler: only async-signal-safe calls, no allocation. Files
    // are written with the system calls themselves, never through a library's wrapper that may look at the memory
    // first (a sanitizer's would refuse to copy the stack's raw bytes).

    long writeRaw (int fd, const void* data, size_t size, juce::int64 offset) noexcept
    {
        return ::syscall (SYS_pwrite64, fd, data, size, (off_t) offset);
    }

    struct Registers
    {
        uint64 instruction = 0, stack = 0;
        bool isWriteFault = false;
    };

#if defined(__x86_64__)
    Registers registersOf (const ucontext_t& uc) noexcept
    {
        const auto& g = uc.uc_mcontext.gregs;
        constexpr long long pageFault = 14, writeAccess = 2;
        return { (uint64) g[REG_RIP], (uint64) g[REG_RSP],
                 g[REG_TRAPNO] == pageFault && (g[REG_ERR] & writeAccess) != 0 };
    }

    void writeContext (uint8* c, const ucontext_t& uc) noexcept
    {
        const auto& g = uc.uc_mcontext.gregs;
        const auto segments = (uint64) g[REG_CSGSFS]; // cs, gs, fs and ss in 16 bits each
        put16 (c + 56, (uint16) segments);
        put16 (c + 62, (uint16) (segments >> 32));
        put16 (c + 64, (uint16) (segments >> 16));
        put16 (c + 66, (uint16) (segments >> 48));
        put32 (c + 68, (uint32) g[REG_EFL]);

        constexpr int order[] = { REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                                  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP };
        for (size_t i = 0; i < std::size (order); ++i)
            put64 (c + 120 + 8 * i, (uint64) g[order[i]]);

        if (uc.uc_mcontext.fpregs != nullptr)
        {
            put32 (c + 52, uc.uc_mcontext.fpregs->mxcsr);
            std::memcpy (c + 256, uc.uc_mcontext.fpregs, sizeof (_libc_fpstate));
        }
    }
#else
    Registers registersOf (const ucontext_t&) noexcept
    {
        return {};
    }
    void writeContext (uint8*, const ucontext_t&) noexcept {}
#endif

    bool writeAt (int fd, const void* data, size_t size, juce::int64 offset) noexcept
    {
        auto* bytes = static_cast<const uint8*> (data);
        while (size > 0)
        {
            const auto n = writeRaw (fd, bytes, size, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= (size_t) n;
            offset += n;
        }
        return true;
    }

    /** Where the calling thread's stack ends, for a stack pointer on it; 0 when that is not known, or when the
        stack pointer lies on no stack of that thread (on a signal stack, say). */
    uint64 stackEndOf (uint64 stackPointer) noexcept
    {
        uint64 end = 0;
        if (::syscall (SYS_gettid) == ::getpid())
        {
            end = mainStackEnd.load();
        }
        else
        {
            // pthread_self() only reads the thread's own descriptor.
            const auto self = (uint64) pthread_self(), reserve = threadStackReserve.load();
            end = reserve != 0 && self > reserve ? self - reserve : 0;
        }
        return end > stackPointer && end - stackPointer < maxStackSpan ? end : 0;
    }

    /** Copies memory from `start` upwards into the file, a page at a time, until a page cannot be read, the limit
        or the stack's end is reached. Unreadable pages at the beginning are passed over and `start` moves past
        them: after a stack overflow the stack pointer lies below the stack. The kernel reads our memory for the
        write and reports an unmapped or guard page as EFAULT instead of faulting, so this probe cannot crash.
        Returns the bytes written. */
    size_t writeStack (int fd, const PreparedDump& dump, uint64& start, uint64 stackEnd) noexcept
    {
        const auto end = std::min<uint64> (start + maxStackBytes, stackEnd);
        size_t written = 0;
        while (start + written < end)
        {
            const auto at = start + written;
            const auto pageEnd = std::min<uint64> ((at | (dump.pageSize - 1)) + 1, end);
            const auto n = writeRaw (fd, reinterpret_cast<const void*> (at), (size_t) (pageEnd - at),
                                     (juce::int64) (dump.stackOffset + written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                written += (size_t) n;
            else if (written == 0)
                start = pageEnd;
            else
                break;
        }
        return written;
    }

    void writeDump (PreparedDump& dump, int signal, const siginfo_t& info, const ucontext_t& uc) noexcept
    {
        auto* image = dump.image.data();
        const auto registers = registersOf (uc);
        const auto threadId = (uint32)::syscall (SYS_gettid);

        timespec now {};
        ::clock_gettime (CLOCK_REALTIME, &now);
        put32 (image + dump.timeOffset, (uint32) now.tv_sec);

        put32 (image + dump.threadOffset, threadId);
        put32 (image + dump.exceptionOffset, threadId);
        auto* record = image + dump.exceptionOffset + 8;
        put32 (record, (uint32) signal);
        put32 (record + 4, (uint32) info.si_code);
        put64 (record + 16, registers.instruction);
        if (signal == SIGSEGV || signal == SIGBUS)
        {
            // As an access violation reports it: whether it was a write, and the address touched.
            put32 (record + 24, 2);
            put64 (record + 32, registers.isWriteFault ? 1 : 0);
            put64 (record + 40, (uint64) reinterpret_cast<uintptr_t> (info.si_addr));
        }
        writeContext (image + dump.contextOffset, uc);

        // Only a new file: whatever lies at a prepared name (another instance's dump of the same day, a planted
        // link) stays as it is, and the next prepared name is tried.
        int fd = -1;
        for (const auto* path : dump.paths)
        {
            if (path[0] == 0)
                break;
            fd = (int) ::syscall (SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  S_IRUSR | S_IWUSR);
            if (fd >= 0 || errno != EEXIST)
                break;
        }
        if (fd < 0)
            return;

        // Below the stack pointer lies the red zone a leaf function may use.
        constexpr uint64 redZone = 128;
        auto stackStart = registers.stack - redZone;
        const auto stackEnd = registers.stack != 0 ? stackEndOf (registers.stack) : 0;
        const auto stackBytes = stackEnd > stackStart ? writeStack (fd, dump, stackStart, stackEnd) : 0;

        for (auto* range : { image + dump.threadOffset + 24, image + dump.memoryRangeOffset })
        {
            put64 (range, stackBytes > 0 ? stackStart : 0);
            put32 (range + 8, (uint32) stackBytes);
        }

        (void) writeAt (fd, image, dump.image.size(), 0);
        ::syscall (SYS_close, fd);
    }

    void handleFatalSignal (int signal, siginfo_t* info, void* context)
    {
        if (isWritingDump.exchange (true))
        {
            // Another thread crashed first and is writing the dump; it ends the process when done.
            for (;;)
                ::pause();
        }

        auto* dump = preparedDump.load();
        if (dump != nullptr)
            writeDump (*dump, signal, *info, *static_cast<const ucontext_t*> (context));

        // Die of the signal as if nobody had caught it: it stays blocked until we return, and is then delivered
        // with the default action (a fault would also happen again on return).
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction (signal, &fallback, nullptr);
        ::raise (signal);
    }

    /** Gives the calling thread a stack for signal handlers, so that a stack overflow can still be handled. */
    bool ensureAlternateStack (KeptForever& kept)
    {
        stack_t current {};
        if (::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return true;

        const auto size = std::max<size_t> (64 * 1024, SIGSTKSZ);
        kept.stacks.push_back (std::make_unique<char[]> (size));
        stack_t alternate {};
        alternate.ss_sp = kept.stacks.back().get();
        alternate.ss_size = size;
        return ::sigaltstack (&alternate, nullptr) == 0;
    }
} // namespace

bool install (const juce::File& dumpFile, FileVersion executableVersion)
{
    measureStackEnds();
    auto dump = prepare (dumpFile, executableVersion);
    if (dump == nullptr)
        return false;

    auto& kept = keptForever();
    const std::lock_guard<std::mutex> guard (kept.lock);
    if (! ensureAlternateStack (kept))
        return false;

    kept.dumps.push_back (std::move (dump));
    preparedDump.store (kept.dumps.back().get());

    // While the handler runs, every fatal signal is blocked: a fault inside it ends the process at once.
    struct sigaction action = {};
    action.sa_sigaction = &handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (auto signal : fatalSignals)
        sigaddset (&action.sa_mask, signal);

    bool allInstalled = true;
    for (auto signal : fatalSignals)
        allInstalled = ::sigaction (signal, &action, nullptr) == 0 && allInstalled;
    return allInstalled;
}
} // namespace Talvo::MinidumpWriter
