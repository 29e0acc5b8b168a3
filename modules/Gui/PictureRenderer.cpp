// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/PictureRenderer.h"

#include "Core/Logging.h"
#include "Gui/native/RendererProcess.h"

#include <array>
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

    /** Why the renderer's answer is not taken: it is then ended, and the picture failed. */
    juce::String describe (RendererProcess::Transfer transfer)
    {
        switch (transfer)
        {
            case RendererProcess::Transfer::timedOut: return "ran past its deadline";
            case RendererProcess::Transfer::tooLarge: return "grew past its memory";
            case RendererProcess::Transfer::broken: return "ended";
            case RendererProcess::Transfer::done:
            case RendererProcess::Transfer::stopped: break;
        }
        return {};
    }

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
    Pimpl (juce::File p, int deadline) : program (std::move (p)), deadlineMs (deadline) {}

    const juce::File program;
    const int deadlineMs;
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

    /** A running renderer that has said it is ready, started now if none runs; false when none could be. */
    bool startIfNeeded (const std::function<bool()>& shouldStop)
    {
        if (process != nullptr && ! process->isRunning())
            endProcess();
        if (process != nullptr)
            return true;

        starter.run ([this] { process = RendererProcess::start (program); });
        juce::uint32 ready = 0;
        if (process != nullptr)
        {
            const auto started = process->read (
                &ready, sizeof (ready), RendererProcess::Deadline::plain (*process, PictureProtocol::startLimitMs),
                shouldStop, maxRendererBytes);
            if (started != RendererProcess::Transfer::done || ready != PictureProtocol::readyMagic)
            {
                if (started != RendererProcess::Transfer::stopped) // a caller that stopped waiting says nothing of it
                    Logging::log ("The picture renderer " + program.getFullPathName() + " did not start", 3);
                process.reset();
            }
        }
        processId = process != nullptr ? process->getProcessId() : 0;
        return process != nullptr;
    }

    /** Sends or receives every byte within the picture's deadline. */
    RendererProcess::Transfer transfer (bool writing, void* data, size_t size,
                                        const RendererProcess::Deadline& deadline,
                                        const std::function<bool()>& shouldStop)
    {
        return writing ? process->write (data, size, deadline, shouldStop, maxRendererBytes)
                       : process->read (data, size, deadline, shouldStop, maxRendererBytes);
    }

    /** The size of image the reply may carry for the request, or an empty one when the reply is malformed (a
        reason then says how). */
    static juce::Rectangle<int> expectedSize (const PictureProtocol::RequestHeader& request,
                                              const PictureProtocol::ReplyHeader& reply, juce::String& problem)
    {
        // Checked field by field: nothing the renderer says is trusted beyond what the request allows.
        if (reply.magic != PictureProtocol::replyMagic || reply.drawn > 1
            || (reply.drawn == 0
                && (reply.sourceWidth != 0 || reply.sourceHeight != 0 || reply.width != 0 || reply.height != 0)))
        {
            problem = "answered malformed bytes";
            return {};
        }
        if (reply.drawn == 0)
            return {};

        auto expected = juce::Rectangle<int> ((int) request.width, (int) request.height);
        if (request.kind == PictureProtocol::raster)
        {
            if (! PictureProtocol::isWithinPixelBudget (reply.sourceWidth, reply.sourceHeight))
            {
                problem = "answered a picture beyond the pixel budget";
                return {};
            }
            expected =
                PictureProtocol::fittedSize ((Fit) request.fit, (int) reply.sourceWidth, (int) reply.sourceHeight,
                                             expected.getWidth(), expected.getHeight());
        }
        else if (reply.sourceWidth > PictureProtocol::maxSvgSourceSide
                 || reply.sourceHeight > PictureProtocol::maxSvgSourceSide)
        {
            problem = "answered malformed bytes";
            return {};
        }
        if (reply.width != (juce::uint32) expected.getWidth() || reply.height != (juce::uint32) expected.getHeight())
        {
            problem = "answered an image of the wrong size";
            return {};
        }
        return expected;
    }

    /** Reads the reply's pixels into the image, in one read where its rows lie end to end. */
    RendererProcess::Transfer readPixels (juce::Image& image, const RendererProcess::Deadline& deadline,
                                          const std::function<bool()>& shouldStop)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) pixels.width * 4;
        if ((size_t) pixels.lineStride == rowBytes && pixels.pixelStride == 4)
            return transfer (false, pixels.getLinePointer (0), rowBytes * (size_t) pixels.height, deadline, shouldStop);
        auto result = RendererProcess::Transfer::done;
        for (int y = 0; y < pixels.height && result == RendererProcess::Transfer::done; ++y)
            result = transfer (false, pixels.getLinePointer (y), rowBytes, deadline, shouldStop);
        return result;
    }

    /** Ends the renderer, which may be anywhere in its answer (only a new one can take the next picture), and says
        why the picture failed: a stop says nothing of the picture. */
    Result fail (RendererProcess::Transfer transfer, const juce::String& problem = {}, bool isShortBudget = false)
    {
        endProcess();
        if (transfer == RendererProcess::Transfer::stopped)
            return { Outcome::stopped, {}, {} };
        if (transfer == RendererProcess::Transfer::timedOut && isShortBudget)
            return { Outcome::outOfBudget, {}, {} };
        Logging::log ("A picture could not be drawn: the picture renderer "
                          + (problem.isNotEmpty() ? problem : describe (transfer)),
                      2);
        return { Outcome::failed, {}, {} };
    }
};

/** The renderers render() draws with, each taken by one picture at a time: the first free one, so that the second
    is started only while the first is busy. */
struct SharedRenderers
{
    /** The index of a renderer taken for the caller, or -1 when its stop test said stop first. */
    int take (const std::function<bool()>& shouldStop)
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            for (int i = 0; i < PictureProtocol::rendererCount; ++i)
                if (! isBusy[(size_t) i])
                {
                    isBusy[(size_t) i] = true;
                    return i;
                }
            if (shouldStop && shouldStop())
                return -1;
            freed.wait_for (guard, turnSlice);
        }
    }

    void give (int index)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isBusy[(size_t) index] = false;
        }
        freed.notify_one();
    }

    std::array<PictureRenderer, PictureProtocol::rendererCount> renderers;
    std::mutex lock;
    std::condition_variable freed;
    std::array<bool, PictureProtocol::rendererCount> isBusy {};
};

PictureRenderer::PictureRenderer (const juce::File& program, int deadline)
    : pimpl (std::make_unique<Pimpl> (program == juce::File() ? findProgram() : program, deadline))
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
                                                 const std::function<void()>& whileDrawing, int budgetMs)
{
    static SharedRenderers shared;
    const auto index = shared.take (shouldStop);
    if (index < 0)
        return { Outcome::stopped, {}, {} };
    const juce::ScopeGuard given { [index] { shared.give (index); } };
    return shared.renderers[(size_t) index].draw (fileBytes, isSvg, width, height, shouldStop, fit, whileDrawing,
                                                  budgetMs);
}

PictureRenderer::Result PictureRenderer::draw (const juce::MemoryBlock& fileBytes, bool isSvg, int width, int height,
                                               const std::function<bool()>& shouldStop, Fit fit,
                                               const std::function<void()>& whileDrawing, int budgetMs)
{
    PictureProtocol::RequestHeader request { PictureProtocol::requestMagic,
                                             isSvg ? PictureProtocol::svg : PictureProtocol::raster,
                                             (juce::uint32) fit,
                                             (juce::uint32) juce::jmax (0, width),
                                             (juce::uint32) juce::jmax (0, height),
                                             (juce::uint32) juce::jmin (fileBytes.getSize(), (size_t) 0xffffffff) };
    if (fileBytes.getSize() > (isSvg ? maxSvgBytes : maxRasterBytes) || ! PictureProtocol::isValid (request))
        return { Outcome::notDrawn, {}, {} };

    if (! pimpl->waitForTurn (shouldStop))
        return { Outcome::stopped, {}, {} };
    const juce::ScopeGuard turnEnds { [this] { pimpl->endTurn(); } };
    if (! pimpl->startIfNeeded (shouldStop))
        return { shouldStop && shouldStop() ? Outcome::stopped : Outcome::unavailable, {}, {} };

    // The request.
    const auto isShortBudget = budgetMs > 0 && budgetMs < pimpl->deadlineMs;
    const RendererProcess::Deadline deadline (*pimpl->process, isShortBudget ? budgetMs : pimpl->deadlineMs);
    auto sent = pimpl->transfer (true, &request, sizeof (request), deadline, shouldStop);
    if (sent == RendererProcess::Transfer::done)
        sent =
            pimpl->transfer (true, const_cast<void*> (fileBytes.getData()), fileBytes.getSize(), deadline, shouldStop);
    if (sent != RendererProcess::Transfer::done)
        return pimpl->fail (sent, {}, isShortBudget);

    // While it is drawn: an SVG picture comes at the size asked for, so its image is made, and its pages written,
    // now; the caller's own work goes on.
    juce::Image image;
    if (isSvg)
        image = juce::Image (juce::Image::ARGB, width, height, true);
    if (whileDrawing)
        whileDrawing();

    // The reply's header.
    PictureProtocol::ReplyHeader reply {};
    if (const auto got = pimpl->transfer (false, &reply, sizeof (reply), deadline, shouldStop);
        got != RendererProcess::Transfer::done)
        return pimpl->fail (got, {}, isShortBudget);
    juce::String problem;
    const auto expected = Pimpl::expectedSize (request, reply, problem);
    if (problem.isNotEmpty())
        return pimpl->fail (RendererProcess::Transfer::done, problem);
    if (expected.isEmpty())
        return { Outcome::notDrawn, {}, {} };

    // Its pixels.
    if (image.getBounds() != expected)
        image = juce::Image (juce::Image::ARGB, expected.getWidth(), expected.getHeight(), false);
    if (const auto got = pimpl->readPixels (image, deadline, shouldStop); got != RendererProcess::Transfer::done)
        return pimpl->fail (got, {}, isShortBudget);
    keepPremultiplied (image);
    return { Outcome::drawn, image, { (int) reply.sourceWidth, (int) reply.sourceHeight } };
}
} // namespace Talvo
