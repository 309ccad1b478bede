// The classic ETW provider API (evntrace.h, wmistr.h) for the Linux stand-in, written from the public
// reference. Providers register with an in-process run time; a trace controller (etw_controller.h)
// starts sessions and enables providers, and the run time calls their control callbacks on a thread
// of its own. Layouts match 64-bit Windows.
#pragma once

#include "platform/posix/types.h"

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif
#ifndef ERROR_WMI_GUID_NOT_FOUND
#define ERROR_WMI_GUID_NOT_FOUND 4200L
#endif

#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_FATAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

#define WNODE_FLAG_TRACED_GUID 0x00020000
#define WNODE_FLAG_USE_GUID_PTR 0x00080000
#define WNODE_FLAG_USE_MOF_PTR 0x00100000

#define EVENT_TRACE_FILE_MODE_NONE 0x00000000
#define EVENT_TRACE_FILE_MODE_SEQUENTIAL 0x00000001
#define EVENT_TRACE_REAL_TIME_MODE 0x00000100
#define EVENT_TRACE_BUFFERING_MODE 0x00000400
#define EVENT_TRACE_PRIVATE_LOGGER_MODE 0x00000800
#define EVENT_TRACE_PRIVATE_IN_PROC 0x00020000

// Set in TRACE_ENABLE_CONTEXT::InternalFlag for a private logger.
#define EVENT_TRACE_INTERNAL_FLAG_PRIVATE 0x01

// Anonymous structs inside unions, as the platform declares them.
struct WNODE_HEADER
{
    ULONG BufferSize;
    ULONG ProviderId;
    union
    {
        ULONG64 HistoricalContext;
        __extension__ struct
        {
            ULONG Version;
            ULONG Linkage;
        };
    };
    union
    {
        ULONG CountLost;
        HANDLE KernelHandle;
        LARGE_INTEGER TimeStamp;
    };
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
};
using PWNODE_HEADER = WNODE_HEADER*;
static_assert(sizeof(WNODE_HEADER) == 48);

struct EVENT_TRACE_HEADER
{
    USHORT Size;
    union
    {
        USHORT FieldTypeFlags;
        __extension__ struct
        {
            UCHAR HeaderType;
            UCHAR MarkerFlags;
        };
    };
    union
    {
        ULONG Version;
        struct
        {
            UCHAR Type;
            UCHAR Level;
            USHORT Version;
        } Class;
    };
    ULONG ThreadId;
    ULONG ProcessId;
    LARGE_INTEGER TimeStamp;
    union
    {
        GUID Guid;
        ULONGLONG GuidPtr;
    };
    union
    {
        __extension__ struct
        {
            ULONG KernelTime;
            ULONG UserTime;
        };
        ULONG64 ProcessorTime;
        __extension__ struct
        {
            ULONG ClientContext;
            ULONG Flags;
        };
    };
};
using PEVENT_TRACE_HEADER = EVENT_TRACE_HEADER*;
static_assert(sizeof(EVENT_TRACE_HEADER) == 48);

struct EVENT_TRACE_PROPERTIES
{
    WNODE_HEADER Wnode;
    ULONG BufferSize;
    ULONG MinimumBuffers;
    ULONG MaximumBuffers;
    ULONG MaximumFileSize;
    ULONG LogFileMode;
    ULONG FlushTimer;
    ULONG EnableFlags;
    union
    {
        LONG AgeLimit;
        LONG FlushThreshold;
    };
    ULONG NumberOfBuffers;
    ULONG FreeBuffers;
    ULONG EventsLost;
    ULONG BuffersWritten;
    ULONG LogBuffersLost;
    ULONG RealTimeBuffersLost;
    HANDLE LoggerThreadId;
    ULONG LogFileNameOffset;
    ULONG LoggerNameOffset;
};
using PEVENT_TRACE_PROPERTIES = EVENT_TRACE_PROPERTIES*;
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);

struct TRACE_GUID_REGISTRATION
{
    LPCGUID Guid;
    HANDLE RegHandle;
};
using PTRACE_GUID_REGISTRATION = TRACE_GUID_REGISTRATION*;

// What a logger handle carries for one enabled provider: the session, the level and the flags.
struct TRACE_ENABLE_CONTEXT
{
    USHORT LoggerId;
    UCHAR Level;
    UCHAR InternalFlag;
    ULONG EnableFlags;
};
static_assert(sizeof(TRACE_ENABLE_CONTEXT) == sizeof(TRACEHANDLE));

// A fixed underlying type: a controller may send codes outside the list.
enum WMIDPREQUESTCODE : int
{
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9,
    WMI_CAPTURE_STATE = 10,
};

// The control callback: runs on a thread of the run time, never on the controller's.
using WMIDPREQUEST = ULONG(WINAPI*)(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize,
                                    PVOID Buffer);

extern "C" {
// Registers a classic provider: enable and disable requests for ControlGuid then reach the callback.
ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid,
                          ULONG GuidCount, PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath,
                          LPCWSTR MofResourceName, PTRACEHANDLE RegistrationHandle);
// Waits for a callback of this registration that is running; not to be called from that callback.
ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);
// Copies the event (Size bytes from the header on) into the session named by the logger handle.
ULONG TraceEvent(TRACEHANDLE SessionHandle, PEVENT_TRACE_HEADER EventTrace);
// Each answers 0 with ERROR_INVALID_HANDLE for a malformed request buffer (null, shorter than a
// WNODE_HEADER) or a session that is not running; 0 is the empty handle the providers test for.
TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer);
ULONG GetTraceEnableFlags(TRACEHANDLE TraceHandle);
UCHAR GetTraceEnableLevel(TRACEHANDLE TraceHandle);
// Fills the properties of a running session, found by handle or, with handle 0, by name. Answers
// ERROR_MORE_DATA when the buffer has no room for the session's name (the fixed fields are filled).
ULONG QueryTraceW(TRACEHANDLE TraceHandle, LPCWSTR InstanceName, PEVENT_TRACE_PROPERTIES Properties);
}
