// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/PictureFailures.h"

#include "Core/AtomicFile.h"
#include "Core/KnownFolders.h"

#include <openssl/evp.h>

namespace
{
constexpr size_t digestLength = 32; // hexadecimal digits: 128 bits
constexpr size_t lineLength = 1 + digestLength + 1;

/** The store is the program's own, but is read with the care of anything on disk: lines past this many are not its
    own (it is written anew at twice maxKept), and the file is then passed over. */
constexpr juce::int64 maxStoreBytes = (juce::int64) (lineLength * (2 * PictureFailures::maxKept + 64));

bool isDigest (const char* text, size_t length)
{
    if (length != digestLength)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (! ((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}
} // namespace

std::string PictureFailures::digestOf (const void* data, size_t size)
{
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest (data, size, sum, &length, EVP_sha256(), nullptr) != 1 || length < digestLength / 2)
        return {};
    return juce::String::toHexString (sum, (int) digestLength / 2, 0).toStdString();
}

PictureFailures& PictureFailures::shared()
{
    // Never destroyed: a pool thread may still ask while the program's statics go.
    static auto* const memory = new PictureFailures();
    return *memory;
}

PictureFailures::Stamp PictureFailures::stampOf (const juce::File& file)
{
    return { file.getSize(), file.getLastModificationTime().toMilliseconds() };
}

juce::File PictureFailures::storeFile()
{
    return Talvo::applicationDataFolder().getChildFile ("cache/picture-failures");
}

bool PictureFailures::hasFailed (const std::string& digest)
{
    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    return orderOf.count (digest) != 0;
}

void PictureFailures::remember (const std::string& digest)
{
    if (! isDigest (digest.data(), digest.size()))
        return;
    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    addLocked (digest);
    if (! appendLocked ('+', digest) || lines > 2 * maxKept)
        rewriteLocked();
}

void PictureFailures::forget (const std::string& digest)
{
    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    const auto found = orderOf.find (digest);
    if (found == orderOf.end())
        return;
    byOrder.erase (found->second);
    orderOf.erase (found);
    if (! appendLocked ('-', digest) || lines > 2 * maxKept)
        rewriteLocked();
}

void PictureFailures::addLocked (const std::string& digest)
{
    if (const auto found = orderOf.find (digest); found != orderOf.end())
        byOrder.erase (found->second);
    orderOf[digest] = ++lastOrder;
    byOrder[lastOrder] = digest;
    while (orderOf.size() > maxKept)
    {
        orderOf.erase (byOrder.begin()->second);
        byOrder.erase (byOrder.begin());
    }
}

void PictureFailures::loadIfNeededLocked()
{
    const auto store = storeFile();
    const auto stamp = stampOf (store);
    if (store == loadedFrom && stamp == loadedStamp)
        return;

    loadedFrom = store;
    loadedStamp = stamp;
    orderOf.clear();
    byOrder.clear();
    lastOrder = 0;
    lines = 0;
    const auto size = store.getSize();
    if (size > maxStoreBytes)
        lines = 2 * maxKept + 1; // passed over, and written anew at the first change
    if (size <= 0 || size > maxStoreBytes)
        return;

    // Whatever the file holds, a line that is no change in its form (a torn last line, a hand edit) is passed over.
    juce::MemoryBlock text;
    if (! store.loadFileAsData (text))
        return;
    const auto* const bytes = static_cast<const char*> (text.getData());
    for (size_t start = 0; start < text.getSize();)
    {
        auto end = start;
        while (end < text.getSize() && bytes[end] != '\n')
            ++end;
        ++lines;
        const auto length = end - start - (end > start && bytes[end - 1] == '\r' ? 1 : 0); // a hand edit's line ends
        if (length == lineLength - 1 && isDigest (bytes + start + 1, digestLength))
        {
            const std::string digest (bytes + start + 1, digestLength);
            if (bytes[start] == '+')
                addLocked (digest);
            else if (const auto found = orderOf.find (digest); bytes[start] == '-' && found != orderOf.end())
            {
                byOrder.erase (found->second);
                orderOf.erase (found);
            }
        }
        start = end + 1;
    }
}

bool PictureFailures::appendLocked (char change, const std::string& digest)
{
    // Not being able to remember only costs the next start another try.
    if (! loadedFrom.getParentDirectory().createDirectory())
        return true;
    juce::FileOutputStream out (loadedFrom);
    if (! out.openedOk())
        return false;
    // A line torn by an earlier end is closed first: the new one stands on its own.
    if (out.getPosition() > 0)
    {
        juce::FileInputStream in (loadedFrom);
        if (in.openedOk() && in.setPosition (in.getTotalLength() - 1) && in.readByte() != '\n')
            out << "\n";
    }
    out << juce::String::charToString (change) << juce::String (digest) << "\n";
    out.flush();
    ++lines;
    const auto isWritten = out.getStatus().wasOk();
    loadedStamp = stampOf (loadedFrom);
    return isWritten;
}

void PictureFailures::rewriteLocked()
{
    juce::String text;
    text.preallocateBytes (byOrder.size() * lineLength);
    for (const auto& [order, digest] : byOrder)
        text << "+" << juce::String (digest) << "\n";
    if (loadedFrom.getParentDirectory().createDirectory()
        && Talvo::replaceFileAtomically (loadedFrom, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        lines = byOrder.size();
    loadedStamp = stampOf (loadedFrom);
}
