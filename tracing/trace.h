// The system's two trace providers and the trace-point macros, one line per trace site:
//     TRACE_ERROR(g_appTrace, kAppTraceFlags, hr);
// The arguments are evaluated, and the message id computed, only when a session wants the event.
#pragma once

#include "tracing/trace_message.h"

inline constexpr GUID kDeviceUtilsTraceGuid{
    0xEAAF5342, 0xD53B, 0x4230, {0x9E, 0x0C, 0x87, 0x13, 0xC1, 0x70, 0x41, 0xD8}};
inline constexpr GUID kAppTraceGuid{
    0xDD3AC521, 0x59AA, 0x4256, {0x96, 0x31, 0xA6, 0x53, 0x08, 0xFC, 0x98, 0x9F}};

// Created and registered during static initialisation in this order; unregistered at exit in reverse.
extern tracing::TraceControl g_deviceUtilsTrace;
extern tracing::TraceControl g_appTrace;

constexpr ULONG kDeviceUtilsTraceFlags = 2;
constexpr ULONG kAppTraceFlags = 1;

// The empty asm after the id call names the site: without it the compiler may merge two identical
// trace sites into one call, which would give them one message id.
#define VELTRANE_TRACE_AT(provider, mask, level, ...)                                                        \
    do {                                                                                                     \
        if ((provider).IsEnabled((mask), (level))) [[unlikely]] {                                            \
            const ULONG veltraneTraceMessageId = ::tracing::TraceMessageId(provider);                        \
            __asm__ volatile("" ::"i"(__COUNTER__));                                                         \
            ::tracing::TracePoint{&(provider), (mask), (level), veltraneTraceMessageId}.Emit(__VA_ARGS__);   \
        }                                                                                                    \
    } while (false)

#define TRACE_ERROR(provider, mask, ...) VELTRANE_TRACE_AT(provider, mask, TRACE_LEVEL_ERROR, __VA_ARGS__)
#define TRACE_WARNING(provider, mask, ...) VELTRANE_TRACE_AT(provider, mask, TRACE_LEVEL_WARNING, __VA_ARGS__)
#define TRACE_VERBOSE(provider, mask, ...) VELTRANE_TRACE_AT(provider, mask, TRACE_LEVEL_VERBOSE, __VA_ARGS__)
