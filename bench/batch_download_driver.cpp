// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads a list of files with the batch engine, each through a file sink, as a product download does:
//
//     batch_download_driver <list> <output folder> <CA file> [streams]
//
// The list holds one file per line: address, path below the output folder, size, CRC-32C and modification time
// (milliseconds since 1970), separated by tabs. Every file must arrive whole with its checksum, and is then
// committed under its name. Exit code 0 when all of them were. The last line, "download_s=<seconds>", is the time
// from the first file queued to the end of the run.
#include "Network/CurlManager.h"
#include "Network/FileSink.h"
#include "Network/MultiplexedCurl.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <list> <output folder> <CA file> [streams]\n", argv[0]);
        return 2;
    }
    const juce::File list (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    Talvo::CurlManager::setExtraCaFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    const int streams = argc > 4 ? juce::String (argv[4]).getIntValue() : 8;

    Talvo::MultiplexedCurl batch (streams);
    batch.userAgent = Talvo::lumoraUserAgent;
    batch.maxAttempts = 5;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    int files = 0, committed = 0;
    juce::int64 bytes = 0;
    juce::StringArray lines;
    list.readLines (lines);
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        if (fields.size() != 5)
            continue;

        ++files;
        const auto size = fields[2].getLargeIntValue();
        const auto crc = (juce::uint32) fields[3].getLargeIntValue();
        const juce::Time modified (fields[4].getLargeIntValue());
        batch.addUrl (juce::URL (fields[0]), std::make_unique<Talvo::FileSink> (output.getChildFile (fields[1])),
                      [&, size, crc, modified] (Talvo::MultiplexedCurl::Transfer& t)
                      {
                          if (! t.finished)
                              return;
                          if (t.ok && t.bytesReceived == size && t.fileSink->getCrc32c() == crc
                              && t.fileSink->commit (modified))
                          {
                              ++committed;
                              bytes += size;
                          }
                          else
                          {
                              std::fprintf (stderr, "failed: %s %s\n", t.url.toString (false).toRawUTF8(),
                                            t.errorText.toRawUTF8());
                          }
                      });
    }

    batch.run();
    std::printf ("%d of %d files, %lld bytes\ndownload_s=%.3f\n", committed, files, (long long) bytes,
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    return committed == files && files > 0 ? 0 : 1;
}
