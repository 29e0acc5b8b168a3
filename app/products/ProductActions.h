// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The action strings the product manager sends through its juce::ActionBroadcaster base. They arrive on the
    message thread, in the order sent. Strings ending in ":" carry an argument after it. */
namespace ProductAction
{
inline constexpr const char* dataLoaded = "data_loaded";        // a catalogue reply arrived, whatever it holds
inline constexpr const char* flashQueued = "flash:queued:";     // + product id: its download entered the queue
inline constexpr const char* flashDownload = "flash:download:"; // + product id: its download job starts
inline constexpr const char* flashFailed = "flash:failed:";     // + product id: no file list, or the download failed
inline constexpr const char* flashFinished = "flash:finished:"; // + product id: its download completed
inline constexpr const char* flashCancel = "flash:cancel:";     // + product id: its download was cancelled
inline constexpr const char* flashDelete = "flash:delete:";     // + product id: its removal ended
inline constexpr const char* installStart = "install:start:";   // + product name: an installer is about to run
inline constexpr const char* installFinished = "install:finished";
inline constexpr const char* firstRunStart = "firstrun:start";
inline constexpr const char* firstRunStatus = "firstrun:status:"; // + average progress 0..1 as decimal text
inline constexpr const char* firstRunEnd = "firstrun:end";
inline constexpr const char* verifyContentOk = "verifycontent:ok";
inline constexpr const char* verifyContentFail = "verifycontent:fail: ";     // + first folder still missing or locked
inline constexpr const char* verifyContentStopped = "verifycontent:stopped"; // the check was removed before it ran
inline constexpr const char* permissionError = "permission_error:";          // + library folder + ":" + message

// After dataLoaded, when the catalogue could not be loaded: no reply, or one whose structure could not be read.
inline constexpr const char* catalogueFailed = "catalogue:failed";
} // namespace ProductAction
