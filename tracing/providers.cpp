/*
 * Defines both providers, each with a captureless lambda that converts to the plain function
 * pointer std::atexit takes.
 */
#include "tracing/trace.h"

tracing::TraceControl g_deviceUtilsTrace{kDeviceUtilsTraceGuid, [] {
                                             g_deviceUtilsTrace.Unregister();
                                         }};
tracing::TraceControl g_appTrace{kAppTraceGuid, [] {
                                     g_appTrace.Unregister();
                                 }};
