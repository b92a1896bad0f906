/*
 * orvo_host_log.h — the host stand-in for the Android log (not on Android).
 *
 * By default every log record goes to standard error as one line,
 * "<P>/DTOF_For_Android: <message>", P being I, W or E for priorities 4, 5, 6,
 * with a newline appended when the message lacks one. A sink installed here
 * receives every record instead (priority, tag and the formatted text exactly
 * as the library produced it); tests assert messages through it and tools
 * route the log to a file. Passing a null sink restores standard error.
 * The sink is called under a lock, one record at a time; it must not log.
 */
#ifndef ORVO_HOST_LOG_H
#define ORVO_HOST_LOG_H

#include "orvo_calib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*Orvo_Log_Sink)(int priority, const char* tag, const char* text, void* user);

ORVO_API void Orvo_Log_SetSink(Orvo_Log_Sink sink, void* user);

#ifdef __cplusplus
}
#endif

#endif /* ORVO_HOST_LOG_H */
