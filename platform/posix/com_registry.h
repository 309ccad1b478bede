// Class registration for CoCreateInstance on Linux. An audio backend registers a creator for
// CLSID_MMDeviceEnumerator; which backend is linked decides what the program talks to.
#pragma once

#include "platform/posix/types.h"

#include <functional>

namespace posix {

// Creates an object of the class and answers riid on it; returns the COM result.
using ClassCreator = std::function<HRESULT(REFIID riid, void** object)>;

// Lets the class's later calls reach its service again once it was lost (a restarted audio server).
using ClassReconnector = std::function<void()>;

// Makes the class's connection to its service ahead of the first call that needs it; returns once it is
// made or has failed.
using ClassConnector = std::function<void()>;

// Replaces any creator (and reconnector and connector) registered before for the class. Thread-safe.
void RegisterClass(REFCLSID clsid, ClassCreator creator, ClassReconnector reconnect = {},
                   ClassConnector connect = {});
void UnregisterClass(REFCLSID clsid);
// Calls the class's reconnector, if it has one. Thread-safe; not from inside a creator or reconnector.
void ReconnectClass(REFCLSID clsid);
// Calls the class's connector, if it has one. Thread-safe; not from inside a creator or connector.
void ConnectClass(REFCLSID clsid);

// Lets a test double tell a COM call made after CoUninitialize, and a CoInitializeEx never matched: whether
// the calling thread has left the apartment it was in (and not entered one since), and how many successful
// CoInitializeEx calls of all threads are not yet matched by their CoUninitialize.
bool LeftApartment() noexcept;
long OpenApartmentEntries() noexcept;

// Test seam: the next CoCreateGuid on any thread fails with hr (S_OK turns it off).
void FailNextCoCreateGuid(HRESULT hr);

// Called with every block CoTaskMemFree is given (null included), before it is freed: lets a test double
// see which of the blocks it handed out come back. The observer must stay callable once set; null removes it.
using TaskMemFreeObserver = void (*)(void* block);
void SetTaskMemFreeObserver(TaskMemFreeObserver observer);

} // namespace posix
