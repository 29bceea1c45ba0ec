#pragma once

// Where a line of the notification service goes. Pick the channel by what
// the line is for; the first three end in the one diary file. Headers are
// named from ZavronaNSE/service, ZavronaNSE/box and the repository root.
//
// | channel                      | declared in         | for                                      |
// |------------------------------|---------------------|------------------------------------------|
// | `NseContext::diary` (event)  | nse_context.h       | events of the push road, the hand-over,  |
// |                              |                     | the job runner, the notice state, rooms  |
// |                              |                     | and calls; adds "t=" and the time and    |
// |                              |                     | gives the line to the context's sink     |
// |                              |                     | (the diary file, or memory in tests)     |
// | `nseLog` (context, event)    | box/container.h     | events of the box library (walk, outgoing|
// |                              |                     | hand-over, cargo, pipe aliases, the relay|
// |                              |                     | client, donated intents); adds "t=" and  |
// |                              |                     | the time, through `diary`                |
// | `diary` (context, line)      | box/container.h     | the file itself: one whole line appended |
// |                              |                     | to "diary/nse.log"; only the two above   |
// |                              |                     | call it                                  |
// | `diagRecord` (context, text) | box/services.h      | the wake line of each push, posted to the|
// |                              |                     | relays as the "nse_live" record when the |
// |                              |                     | device has a `diagId`                    |
// | `shared::postLiveReport`     | shared/diary.h      | the live record of both extensions; the  |
// |                              |                     | service posts only through `diagRecord`  |
// | `shared::diagLog`            | shared/diary.h      | the share extension's diary (`shareDiag`)|
// |                              |                     | and its live record; not the service's   |
// | `shared::logEvent`           | shared/diagnostics.h| the share extension's redacted log files |
// |                              |                     | (mirrored into the item `nseLog`); not   |
// |                              |                     | the service's                            |
