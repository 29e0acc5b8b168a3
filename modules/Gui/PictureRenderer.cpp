// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/PictureRenderer.h"

#include "Core/Logging.h"
#include "Gui/ImageFileFormats.h"
#include "Gui/PictureProtocol.h"
#include "Gui/native/RendererProcess.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Talvo
{
namespace
{
    /** How often a picture waiting for its turn asks its stop test. */
    constexpr auto turnSlice = std::chrono::milliseconds (10);

    /** The thread the renderer is started on, for as long as the renderer's owner lives: the renderer's parent-death
        signal follows the thread that started it, and the callers' pool threads come and go. */
    class StarterThread
    {
    public:
        ~StarterThread()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                isQuitting = true;
            }
            wake.notify_all();
            if (thread.joinable())
                thread.join();
        }

        /** Runs the call on the thread and returns once it has. */
        void run (const std::function<void()>& call)
        {
            std::unique_lock<std::mutex> guard (lock);
            if (! thread.joinable())
                thread = std::thread ([this] { loop(); });
            job = &call;
            wake.notify_all();
            wake.wait (guard, [this] { return job == nullptr; });
        }

    private:
        void loop()
        {
            std::unique_lock<std::mutex> guard (lock);
            for (;;)
            {
                wake.wait (guard, [this] { return isQuitting || job != nullptr; });
                if (isQuitting)
                    return;
                (*job)();
                job = nullptr;
                wake.notify_all();
            }
        }

        std::mutex lock;
        std::condition_variable wake;
        const std::function<void()>* job = nullptr;
        bool isQuitting = false;
        std::thread thread;
    };

    /** Lowers every colour byte above its pixel's alpha to it: pixels from the renderer are drawn with blends that take
        them as premultiplied, where a larger colour byte would overflow. */
    void keepPremultiplied (juce::Image& image)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < pixels.height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::uint32*> (pixels.getLinePointer (y));
            for (int x = 0; x < pixels.width; ++x, ++pixel)
            {
                // Opaque and empty pixels, most of a picture, are right whatever they hold.
                const auto value = *pixel, alpha = value >> 24;
                if (alpha == 0xff || value == 0)
                    continue;
                const auto channel = [value, alpha] (int shift)
                { return juce::jmin ((value >> shift) & 0xff, alpha) << shift; };
                *pixel = (alpha << 24) | channel (16) | channel (8) | channel (0);
            }
        }
    }
} // namespace

struct PictureRenderer::Pimpl
{
    explicit Pimpl (juce::File p) : program (std::move (p)) {}

    const juce::File program;
    // One picture at a time: a caller waits for its turn, asking its stop test between slices. (A flag under a
    // plain mutex, not a timed mutex: ThreadSanitizer cannot follow the timed lock glibc gives it.)
    std::mutex turnLock;
    std::condition_variable turnEnded;
    bool isBusy = false;
    std::unique_ptr<RendererProcess> process;
    std::atomic<int> processId { 0 };
    StarterThread starter; // last member: it goes after the process it started

    /** Waits until no other picture is under way, asking the stop test between slices; false when it said stop. */
    bool waitForTurn (const std::function<bool()>& shouldStop)
    {
        std::unique_lock<std::mutex> guard (turnLock);
        while (isBusy)
        {
            if (shouldStop && shouldStop())
                return false;
            turnEnded.wait_for (guard, turnSlice);
        }
        isBusy = true;
        return true;
    }

    void endTurn()
    {
        {
            const std::lock_guard<std::mutex> guard (turnLock);
            isBusy = false;
        }
        turnEnded.notify_one();
    }

    void endProcess()
    {
        process.reset();
        processId = 0;
    }
};

PictureRenderer::PictureRenderer (const juce::File& program)
    : pimpl (std::make_unique<Pimpl> (program == juce::File() ? findProgram() : program))
{
}

PictureRenderer::~PictureRenderer()
{
    pimpl->endProcess();
}

int PictureRenderer::getProcessId() const
{
    return pimpl->processId.load();
}

juce::File PictureRenderer::findProgram()
{
    const auto beside =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("lumora-pictures");
    if (beside.existsAsFile())
        return beside;
    return juce::File (LUMORA_PICTURES_BUILD_PATH);
}

PictureRenderer::Result PictureRenderer::render (const juce::MemoryBlock& fileBytes, bool isSvg, int width, int height,
                                                 const std::function<bool()>& shouldStop, Fit fit,
                                                 const std::function<void()>& whileDrawing)
{
    static PictureRenderer shared;
    return shared.draw (fileBytes, isSvg, width, height, shouldStop, fit, whileDrawing);
}

PictureRenderer::Result PictureRenderer::draw (const juce::MemoryBlock& fileBytes, bool isSvg, int width, int height,
                                               const std::function<bool()>& shouldStop, Fit fit,
                                               const std::function<void()>& whileDrawing)
{
    PictureProtocol::RequestHeader header { PictureProtocol::requestMagic,
                                            isSvg ? PictureProtocol::svg : PictureProtocol::raster,
                                            (juce::uint32) fit,
                                            (juce::uint32) juce::jmax (0, width),
                                            (juce::uint32) juce::jmax (0, height),
                                            (juce::uint32) juce::jmin (fileBytes.getSize(), (size_t) 0xffffffff) };
    if (fileBytes.getSize() > (isSvg ? maxSvgBytes : maxRasterBytes) || ! PictureProtocol::isValid (header))
        return { Outcome::notDrawn, {}, {} };
    const auto kind = header.kind;
    const auto* bytes = fileBytes.getData();
    const auto size = fileBytes.getSize();

    if (! pimpl->waitForTurn (shouldStop))
        return { Outcome::stopped, {}, {} };
    const juce::ScopeGuard turnEnds { [this] { pimpl->endTurn(); } };

    auto& process = pimpl->process;
    if (process != nullptr && ! process->isRunning())
        pimpl->endProcess();
    if (process == nullptr)
    {
        pimpl->starter.run ([&] { process = RendererProcess::start (pimpl->program); });
        juce::uint32 ready = 0;
        const auto readyBy = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
        if (process != nullptr
            && (process->read (&ready, sizeof (ready), readyBy, shouldStop, maxRendererBytes)
                    != RendererProcess::Transfer::done
                || ready != PictureProtocol::readyMagic))
        {
            Logging::log ("The picture renderer " + pimpl->program.getFullPathName() + " did not start", 3);
            process.reset();
        }
        if (process == nullptr)
            return { shouldStop && shouldStop() ? Outcome::stopped : Outcome::unavailable, {}, {} };
        pimpl->processId = process->getProcessId();
    }

    const auto fail = [this] (RendererProcess::Transfer transfer, const char* what) -> Result
    {
        // The renderer may be anywhere in its answer: only a new one can take the next picture.
        pimpl->endProcess();
        if (transfer == RendererProcess::Transfer::stopped)
            return { Outcome::stopped, {}, {} };
        const juce::String reason = transfer == RendererProcess::Transfer::timedOut   ? "ran past its deadline"
                                    : transfer == RendererProcess::Transfer::tooLarge ? "grew past its memory"
                                    : transfer == RendererProcess::Transfer::broken   ? "ended"
                                                                                      : what;
        Logging::log ("A picture could not be drawn: the picture renderer " + reason, 2);
        return { Outcome::failed, {}, {} };
    };

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;
    const auto transfer = [&] (bool writing, void* data, size_t length)
    {
        return writing ? process->write (data, length, deadline, shouldStop, maxRendererBytes)
                       : process->read (data, length, deadline, shouldStop, maxRendererBytes);
    };

    auto result = transfer (true, &header, sizeof (header));
    if (result == RendererProcess::Transfer::done)
        result = transfer (true, const_cast<void*> (bytes), size);
    // An SVG picture comes at the size asked for: its image is made, and its pages written, while it is drawn.
    juce::Image image;
    if (result == RendererProcess::Transfer::done && kind == PictureProtocol::svg)
        image = juce::Image (juce::Image::ARGB, width, height, true);
    if (result == RendererProcess::Transfer::done && whileDrawing)
        whileDrawing();
    PictureProtocol::ReplyHeader reply {};
    if (result == RendererProcess::Transfer::done)
        result = transfer (false, &reply, sizeof (reply));
    if (result != RendererProcess::Transfer::done)
        return fail (result, "");

    // Checked field by field: nothing the renderer says is trusted beyond what the request allows.
    if (reply.magic != PictureProtocol::replyMagic || reply.drawn > 1)
        return fail (RendererProcess::Transfer::done, "answered malformed bytes");
    if (reply.drawn == 0)
    {
        if (reply.sourceWidth != 0 || reply.sourceHeight != 0 || reply.width != 0 || reply.height != 0)
            return fail (RendererProcess::Transfer::done, "answered malformed bytes");
        return { Outcome::notDrawn, {}, {} };
    }

    auto expected = juce::Rectangle<int> (width, height);
    if (kind == PictureProtocol::raster)
    {
        if (! ImageFileFormats::isWithinPixelBudget (reply.sourceWidth, reply.sourceHeight))
            return fail (RendererProcess::Transfer::done, "answered a picture beyond the pixel budget");
        expected = PictureProtocol::fittedSize (fit, (int) reply.sourceWidth, (int) reply.sourceHeight, width, height);
    }
    else if (reply.sourceWidth > 1000000000 || reply.sourceHeight > 1000000000)
    {
        return fail (RendererProcess::Transfer::done, "answered malformed bytes");
    }
    if (reply.width != (juce::uint32) expected.getWidth() || reply.height != (juce::uint32) expected.getHeight())
        return fail (RendererProcess::Transfer::done, "answered an image of the wrong size");

    if (image.getBounds() != expected)
        image = juce::Image (juce::Image::ARGB, expected.getWidth(), expected.getHeight(), false);
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) pixels.width * 4;
        if ((size_t) pixels.lineStride == rowBytes && pixels.pixelStride == 4)
            result = transfer (false, pixels.getLinePointer (0), rowBytes * (size_t) pixels.height);
        else
            for (int y = 0; y < pixels.height && result == RendererProcess::Transfer::done; ++y)
                result = transfer (false, pixels.getLinePointer (y), rowBytes);
    }
    if (result != RendererProcess::Transfer::done)
        return fail (result, "");
    keepPremultiplied (image);

    return { Outcome::drawn, image, { (int) reply.sourceWidth, (int) reply.sourceHeight } };
}
} // namespace Talvo
