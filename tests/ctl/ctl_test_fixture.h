// What the command tests share: the fake audio system with named processes, and a way to run
// veltranectl's command line on it and read what it printed.
#pragma once

#include "ctl/cli.h"
#include "platform/fake/fake_test_fixture.h"
#include "tests/support/process_names.h"

#include <sstream>
#include <string>
#include <vector>

struct CtlResult
{
    int code;
    std::string out;
    std::string err;
};

class CtlTest : public FakeAudioTest
{
protected:
    // A render endpoint as the commands list it; its friendly name is what they show.
    fake::Device& AddSpeakers(WStringView id, WStringView friendlyName)
    {
        // Named before it is active: a guard running meanwhile would take on a nameless endpoint.
        auto& endpoint = audio.AddRenderEndpoint(id, DEVICE_STATE_UNPLUGGED);
        endpoint.SetProperty(PKEY_Device_FriendlyName, friendlyName);
        endpoint.SetState(DEVICE_STATE_ACTIVE);
        return endpoint;
    }

    static CtlResult RunCtl(std::vector<std::string> args)
    {
        std::ostringstream out;
        std::ostringstream err;
        ctl::Console console{out, err, [] {
                                 return ctl::StopRequested([](std::chrono::milliseconds) { return true; });
                             }};
        const int code = ctl::Run(args, console);
        return {code, out.str(), err.str()};
    }

    ProcessNames processes{{{100, u"player.exe"},
                            {200, u"browser.exe"},
                            {300, u"surround.exe"},
                            {400, u"mono.exe"},
                            {500, u"say \"hi\"\t.exe"},
                            {600, u"bad\xD800name.exe"},
                            {700, u"Player.exe"},
                            {800, u"\U0001F3B5.exe"}}};
};
