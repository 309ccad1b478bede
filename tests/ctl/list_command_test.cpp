/*
 * Runs the list command, and restore in a few places, against a fake audio system and checks the
 * exit code, standard output and standard error of each run. A test adds endpoints and sessions
 * first, then calls RunCtl, and reads the table back through Cells or the JSON through
 * json::parse. The first group covers what a listing holds: columns, rounding, sorting, escaping
 * and names. The second uses a fixture with two endpoints and three sessions, makes one step of
 * the walk fail at a time, and checks which rows survive and what is said about the rest. Scripted
 * faults live in the fake objects, so tests that reuse these for several runs clear the scripts in
 * between.
 */
#include "tests/ctl/ctl_test_fixture.h"

#include "ctl/exit_codes.h"
#include "ctl/platform_text.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The cells of each line of the table: columns are two or more spaces apart.
std::vector<std::vector<std::string>> Cells(const std::string& text)
{
    // Splitting on two spaces keeps cells with single spaces whole: "player.exe  100  30% 80%"
    // gives "player.exe", "100" and "30% 80%". An empty cell in the middle of a row would vanish
    // into the padding and shift the later cells left, so the expected rows have "-" where there
    // is no value. An empty line gives a row with one empty cell.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        // The loop has no step of its own: start moves past each gap in the body, and the loop
        // ends when no further double space is found.
        for (std::size_t gap; (gap = line.find("  ", start)) != std::string::npos;) {
            cells.push_back(line.substr(start, gap - start));
            // Padding can be wider than two spaces, so the next cell starts at the first character
            // that is not a space, not at gap + 2.
            start = line.find_first_not_of(' ', gap);
            if (start == std::string::npos)
                break;
        }
        // Here npos means that the line ended in padding, so there is no last cell; substr would
        // throw std::out_of_range for it.
        if (start != std::string::npos)
            cells.push_back(line.substr(start));
        rows.push_back(std::move(cells));
    }
    return rows;
}

using ListTest = CtlTest;

TEST_F(ListTest, EachKindOfSessionAsARowAndAsAJsonObject)
{
    // One session with its expected table row and JSON object. The defaults of the last three
    // members fit a session that is read in full at master 100, so such cases leave them out; a
    // case with another master has to give volumes too.
    struct Case
    {
        const char* what;
        fake::SessionSetup session;
        std::vector<std::string> row;
        json object;          // without master and volumes
        std::string err = {}; // a row listed in part is said
        // In percent, like the levels; null where the levels or the session volume could not be
        // read.
        json master = 100.0;
        json volumes = nullptr; // none: the levels, as the master is 100
    };
    // A setup gives only a process id, and the expected names go with the ids: 100 is player.exe,
    // 200 is browser.exe. In JSON, levels are the channel values alone and volumes are those
    // values times the master: 0.375 and 1.0 at 0.8 give levels 37.5 and 100, volumes 30 and 80.
    // The table shows the volumes in whole percent, so 37.5 reads 38%. One-sided needs exactly two
    // channels with different levels; it does not look at the volumes, which is why a session at
    // master 0 can still be one-sided.
    const Case cases[] = {
        // Each channel's share of the stream's own volume, as PulseAudio's 30 % / 80 % reads.
        {"one-sided stereo below full, shown as a mixer shows it",
         {.processId = 100, .volumes = {0.375f, 1.0f}, .masterVolume = 0.8f},
         {"player.exe", "100", "Speakers", "2", "30% 80%", "yes"},
         {{"processName", "player.exe"},
          {"processNameEscaped", "player.exe"},
          {"processId", 100},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {37.5, 100.0}},
          {"oneSided", true}},
         "",
         80.0,
         {30.0, 80.0}},
        {"balanced stereo at a session volume below full",
         {.processId = 200, .volumes = {1.0f, 1.0f}, .masterVolume = 0.5f},
         {"browser.exe", "200", "Speakers", "2", "50% 50%", "no"},
         {{"processName", "browser.exe"},
          {"processNameEscaped", "browser.exe"},
          {"processId", 200},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {100.0, 100.0}},
          {"oneSided", false}},
         "",
         50.0,
         {50.0, 50.0}},
        {"a silent one-sided session is still one-sided",
         {.processId = 100, .volumes = {0.3f, 0.8f}, .masterVolume = 0.0f},
         {"player.exe", "100", "Speakers", "2", "0% 0%", "yes"},
         {{"processName", "player.exe"},
          {"processNameEscaped", "player.exe"},
          {"processId", 100},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {30.0, 80.0}},
          {"oneSided", true}},
         "",
         0.0,
         {0.0, 0.0}},
        {"one-sided stereo",
         {.processId = 100, .volumes = {0.3f, 0.8f}},
         {"player.exe", "100", "Speakers", "2", "30% 80%", "yes"},
         {{"processName", "player.exe"},
          {"processNameEscaped", "player.exe"},
          {"processId", 100},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {30.0, 80.0}},
          {"oneSided", true}}},
        {"balanced stereo below full",
         {.processId = 200, .volumes = {0.375f, 0.375f}},
         {"browser.exe", "200", "Speakers", "2", "38% 38%", "no"},
         {{"processName", "browser.exe"},
          {"processNameEscaped", "browser.exe"},
          {"processId", 200},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {37.5, 37.5}},
          {"oneSided", false}}},
        {"mono",
         {.processId = 400, .volumes = {0.5f}},
         {"mono.exe", "400", "Speakers", "1", "50%", "no"},
         {{"processName", "mono.exe"},
          {"processNameEscaped", "mono.exe"},
          {"processId", 400},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 1},
          {"levels", {50.0}},
          {"oneSided", false}}},
        {"5.1 with unequal channels is not one-sided",
         {.processId = 300, .volumes = {1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f}},
         {"surround.exe", "300", "Speakers", "6", "100% 20% 100% 100% 100% 100%", "no"},
         {{"processName", "surround.exe"},
          {"processNameEscaped", "surround.exe"},
          {"processId", 300},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 6},
          {"levels", {100.0, 20.0, 100.0, 100.0, 100.0, 100.0}},
          {"oneSided", false}}},
        {"system sounds, marked",
         {.processId = 0, .systemSounds = true, .volumes = {1.0f, 0.5f}},
         {"(system sounds)", "0", "Speakers", "2", "100% 50%", "yes"},
         {{"processName", ""},
          {"processNameEscaped", ""},
          {"processId", 0},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", true},
          {"channels", 2},
          {"levels", {100.0, 50.0}},
          {"oneSided", true}}},
        {"a name JSON must escape",
         {.processId = 500},
         {"say \"hi\"\\t.exe", "500", "Speakers", "2", "100% 100%", "no"},
         {{"processName", "say \"hi\"\t.exe"},
          {"processNameEscaped", "say \"hi\"\\t.exe"},
          {"processId", 500},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {100.0, 100.0}},
          {"oneSided", false}}},
        {"a name beyond the basic plane",
         {.processId = 800},
         {"\xF0\x9F\x8E\xB5.exe", "800", "Speakers", "2", "100% 100%", "no"},
         {{"processName", "\xF0\x9F\x8E\xB5.exe"},
          {"processNameEscaped", "\xF0\x9F\x8E\xB5.exe"},
          {"processId", 800},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {100.0, 100.0}},
          {"oneSided", false}}},
        {"a name that is not valid UTF-16",
         {.processId = 600},
         {"bad\\uD800name.exe", "600", "Speakers", "2", "100% 100%", "no"},
         {{"processName", "bad\xEF\xBF\xBDname.exe"},
          {"processNameEscaped", "bad\\uD800name.exe"},
          {"processId", 600},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 2},
          {"levels", {100.0, 100.0}},
          {"oneSided", false}}},
        {"no channels at all",
         {.processId = 400, .channels = 0},
         {"mono.exe", "400", "Speakers", "0", "-", "no"},
         {{"processName", "mono.exe"},
          {"processNameEscaped", "mono.exe"},
          {"processId", 400},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", 0},
          {"levels", json::array()},
          {"oneSided", false}},
         "",
         100.0,
         json::array()},
        {"channel volumes that cannot be read",
         {.processId = 100, .channelVolume = false},
         {"player.exe", "100", "Speakers", "-", "-", "no"},
         {{"processName", "player.exe"},
          {"processNameEscaped", "player.exe"},
          {"processId", 100},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", nullptr},
          {"levels", json::array()},
          {"oneSided", false}},
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read: 0x80004002 (the "
         "interface is not available)\n",
         nullptr,
         json::array()},
        // Shares without the volume they are shares of would show other numbers than a mixer.
        {"a session volume that cannot be read",
         {.processId = 100, .simpleVolume = false, .volumes = {0.375f, 1.0f}},
         {"player.exe", "100", "Speakers", "-", "-", "no"},
         {{"processName", "player.exe"},
          {"processNameEscaped", "player.exe"},
          {"processId", 100},
          {"endpointId", "case"},
          {"endpointName", "Speakers"},
          {"systemSounds", false},
          {"channels", nullptr},
          {"levels", json::array()},
          {"oneSided", false}},
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read: 0x80004002 (the "
         "interface is not available)\n",
         nullptr,
         json::array()},
    };
    // Counts the cases so that each endpoint gets an id of its own: "case", "case+", "case++" and
    // so on.
    int index = 0;
    fake::Device* previous = nullptr;
    for (const Case& c : cases) {
        // Each case on an endpoint of its own; the one before is no longer active, so not listed.
        if (previous != nullptr)
            previous->SetState(DEVICE_STATE_DISABLED);
        auto& endpoint = AddSpeakers(u"case" + std::u16string(std::size_t(index++), u'+'), u"Speakers");
        endpoint.AddSession(c.session);
        previous = &endpoint;
        // Must be the id passed to AddSpeakers above; index has already been stepped there, hence
        // the minus one.
        const std::string id = "case" + std::string(std::size_t(index - 1), '+');

        // A row listed without its levels still makes the run fail, so a script can tell from the
        // exit code that the list is not whole.
        const int code = c.err.empty() ? ctl::kExitDone : ctl::kExitFailed;
        const CtlResult text = RunCtl({"list"});
        EXPECT_EQ(text.code, code) << c.what;
        EXPECT_EQ(text.err, c.err) << c.what;
        EXPECT_THAT(Cells(text.out),
                    ElementsAre(ElementsAre("PROCESS", "PID", "ENDPOINT", "CHANNELS", "VOLUMES", "ONE-SIDED"),
                                ElementsAreArray(c.row)))
            << c.what << "\n"
            << text.out;

        // A second, separate run: it reads the session again, so a message about unreadable levels
        // is expected again in full.
        const CtlResult asJson = RunCtl({"list", "--json"});
        EXPECT_EQ(asJson.code, code) << c.what;
        EXPECT_EQ(asJson.err, c.err) << c.what;
        json expected = c.object;
        // Replaces the placeholder "case" in the object, which is right for the first case only.
        expected["endpointId"] = id;
        expected["master"] = c.master;
        // Null stands for "same as the levels". Cases without readable levels give an empty array
        // instead, which is not null and so is compared as it stands.
        expected["volumes"] = c.volumes.is_null() ? expected["levels"] : c.volumes;
        // The array must hold this one session and nothing from earlier cases. Numbers are
        // compared exactly, though 100 equals 100.0, so the command must not let float error
        // through: 0.3f is a little more than 0.3, yet 30.0 is expected.
        EXPECT_EQ(json::parse(asJson.out), json::array({expected})) << c.what << "\n" << asJson.out;
        // Looks at the raw text, since parsing would turn an escaped tab back into a real one. It
        // also rules out tabs as indentation.
        EXPECT_EQ(asJson.out.find('\t'), std::string::npos) << c.what << ": control characters are escaped";
    }
}

TEST_F(ListTest, RowsAreSortedByProcessNameThenEndpointAndAligned)
{
    // The ids sort the other way round from the names, so the order expected below shows that
    // equal process names are ordered by endpoint name and not by id.
    auto& headphones = AddSpeakers(u"b-headphones", u"Headphones");
    auto& speakers = AddSpeakers(u"a-speakers", u"Speakers");
    speakers.AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    headphones.AddSession({.processId = 100});
    speakers.AddSession({.processId = 200});
    headphones.AddSession({.processId = 700});
    // Process 300 would add a surround.exe row if the unplugged endpoint were walked.
    audio.AddRenderEndpoint(u"unplugged", DEVICE_STATE_UNPLUGGED).AddSession({.processId = 300});
    // The text is compared whole here, not through Cells, to pin the padding. A column is as wide
    // as its widest cell plus two spaces: "browser.exe" has 11 characters, so PID starts after 13.
    // The last column has no padding after it.
    const CtlResult result = RunCtl({"list"});
    EXPECT_EQ(result.code, ctl::kExitDone);
    // Code-unit order puts "Player.exe" before "browser.exe"; sessions of an inactive endpoint are not
    // listed.
    EXPECT_EQ(result.out, "PROCESS      PID  ENDPOINT    CHANNELS  VOLUMES    ONE-SIDED\n"
                          "Player.exe   700  Headphones  2         100% 100%  no\n"
                          "browser.exe  200  Speakers    2         100% 100%  no\n"
                          "player.exe   100  Headphones  2         100% 100%  no\n"
                          "player.exe   100  Speakers    2         30% 80%    yes\n");
    const json listed = json::parse(RunCtl({"list", "--json"}).out);
    // An assertion that ends the test, because indexing a const json array past its end is
    // undefined behaviour.
    ASSERT_EQ(listed.size(), 4u);
    // The JSON array has the order of the table, so the last two entries are player.exe on
    // Headphones, then on Speakers.
    EXPECT_EQ(listed[3]["endpointId"], "a-speakers");
    EXPECT_EQ(listed[2]["endpointId"], "b-headphones");
}

TEST_F(ListTest, NoSessionsGiveTheHeaderAndAnEmptyArray)
{
    AddSpeakers(u"speakers", u"Speakers");
    // With no rows the headings alone set the widths, so they stand exactly two spaces apart.
    EXPECT_EQ(RunCtl({"list"}).out, "PROCESS  PID  ENDPOINT  CHANNELS  VOLUMES  ONE-SIDED\n");
    EXPECT_EQ(RunCtl({"list", "--json"}).out, "[]\n");
}

TEST_F(ListTest, AnEndpointWithoutAFriendlyNameShowsItsDescriptionOrItsId)
{
    // Neither endpoint has a friendly name: the first has a description to fall back on, the
    // second nothing but its id.
    auto& described = audio.AddRenderEndpoint(u"described");
    described.SetProperty(PKEY_Device_DeviceDesc, u"Line Out");
    described.AddSession({.processId = 100});
    audio.AddRenderEndpoint(u"bare").AddSession({.processId = 200});
    const json listed = json::parse(RunCtl({"list", "--json"}).out);
    ASSERT_EQ(listed.size(), 2u);
    // browser.exe sorts before player.exe, so the endpoint added last comes first.
    EXPECT_EQ(listed[0]["endpointName"], "bare");
    EXPECT_EQ(listed[1]["endpointName"], "Line Out");
}

TEST_F(ListTest, AnEndpointNameIsShownAsDataInTheTableAndInRestoresLines)
{
    // The name holds a line break, a terminal escape sequence and a right-to-left override.
    // Written out raw, these would split the row, clear the screen or reorder the text, so the
    // table and restore's lines show them as visible escapes.
    AddSpeakers(u"odd", u"Line\nOut\x1B[2J\u202E").AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
    const CtlResult table = RunCtl({"list"});
    EXPECT_THAT(
        Cells(table.out),
        ElementsAre(ElementsAre("PROCESS", "PID", "ENDPOINT", "CHANNELS", "VOLUMES", "ONE-SIDED"),
                    ElementsAre("player.exe", "100", "Line\\nOut\\e[2J\\u202E", "2", "30% 80%", "yes")))
        << table.out;
    // JSON has its own escaping, so after parsing the name is the unaltered one; the last three
    // bytes are U+202E in UTF-8.
    EXPECT_EQ(json::parse(RunCtl({"list", "--json"}).out)[0]["endpointName"], "Line\nOut\x1B[2J\xE2\x80\xAE");
    // Comes last because restore raises the levels to 100%, and the table above expects 30% and
    // 80%.
    EXPECT_EQ(RunCtl({"restore", "player.exe"}).out,
              "player.exe (pid 100) on Line\\nOut\\e[2J\\u202E: 30% 80% -> 100% 100%\n");
}

TEST_F(ListTest, NoAudioSystemIsExitCodeThreeWithTheReason)
{
    struct Case
    {
        const char* method;
        HRESULT failure;
        std::string err;
    };
    // Both ways the walk can fail before the first endpoint is reached: no collection at all, or a
    // collection that cannot be counted.
    const Case cases[] = {
        // The common case, said in words: where the server was looked for and what to do.
        {"IMMDeviceEnumerator::EnumAudioEndpoints", AUDCLNT_E_SERVICE_NOT_RUNNING,
         "veltranectl: " + ctl::AudioServiceNotRunning() + "\n"},
        {"IMMDeviceCollection::GetCount", AUDCLNT_E_SERVICE_NOT_RUNNING,
         "veltranectl: " + ctl::AudioServiceNotRunning() + "\n"},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", E_OUTOFMEMORY,
         "veltranectl: no audio system reachable: 0x8007000E (out of memory)\n"},
        {"IMMDeviceCollection::GetCount", E_FAIL,
         "veltranectl: no audio system reachable: 0x80004005 (unspecified failure)\n"},
    };
    for (const Case& c : cases) {
        // The first element names its type in full because the type of the list is deduced from
        // it; the bare braces after it convert to that type.
        for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                              {"list", "--json"},
                                              {"restore", "--all"},
                                              {"restore", "--dry-run", "player.exe"}}) {
            SCOPED_TRACE(std::string(c.method) + " for " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
            // Set again for each run, as one scripted failure serves one call.
            audio.FailNext(c.method, c.failure);
            const CtlResult result = RunCtl(args);
            EXPECT_EQ(result.code, ctl::kExitNoAudioSystem);
            // Not even the header or an empty array is printed, so this cannot be mistaken for a
            // system without sessions.
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
        }
        // Keeps a fault that was not used up from reaching the next case, which may fail another
        // method.
        audio.ClearScripts();
    }
}

} // namespace

namespace {

// Two endpoints, listed in this order: Speakers with the player and the browser, Headphones with the
// player.
class ListFaultTest : public CtlTest
{
protected:
    // The order of these calls matters, since the cases below fail a call by its number: the
    // second endpoint is Headphones and the second session on Speakers is the browser. The player
    // has different volumes on each endpoint, so its two rows cannot be confused.
    void SetUp() override
    {
        speakers = &AddSpeakers(u"speakers", u"Speakers");
        headphones = &AddSpeakers(u"headphones", u"Headphones");
        playerOnSpeakers = &speakers->AddSession({.processId = 100, .volumes = {0.3f, 0.8f}});
        browser = &speakers->AddSession({.processId = 200});
        playerOnHeadphones = &headphones->AddSession({.processId = 100, .volumes = {1.0f, 0.0f}});
    }

    // Each fake object holds its own scripts, so clearing audio alone would leave those of the
    // endpoints and sessions in force. An object added to this fixture has to be added to the list
    // here as well.
    void ClearAllScripts()
    {
        audio.ClearScripts();
        // The element type is written out because the list mixes devices and sessions, from which
        // no common pointer type can be deduced.
        for (fake::FaultTarget* target : std::initializer_list<fake::FaultTarget*>{
                 speakers, headphones, playerOnSpeakers, browser, playerOnHeadphones})
            target->ClearScripts();
    }

    // Set by SetUp from the references that the Add calls return; the fixture does not delete
    // them.
    fake::Device* speakers = nullptr;
    fake::Device* headphones = nullptr;
    fake::Session* playerOnSpeakers = nullptr;
    fake::Session* browser = nullptr;
    fake::Session* playerOnHeadphones = nullptr;
};

// The rows of a listing without faults, declared in the order in which the table sorts them. The
// browser's setup gives no volumes, which reads as two channels at 100%.
const std::vector<std::string> kBrowserOnSpeakers{"browser.exe", "200", "Speakers", "2", "100% 100%", "no"};
const std::vector<std::string> kPlayerOnHeadphones{"player.exe", "100", "Headphones", "2", "100% 0%", "yes"};
const std::vector<std::string> kPlayerOnSpeakers{"player.exe", "100", "Speakers", "2", "30% 80%", "yes"};
const std::vector<std::string> kHeader{"PROCESS", "PID", "ENDPOINT", "CHANNELS", "VOLUMES", "ONE-SIDED"};

TEST_F(ListFaultTest, WhatCouldNotBeListedIsSaidAndTheRestIsListed)
{
    // Each case is run twice, with its own failure and with the audio service lost at the same
    // step. The first loses only the part that failed; the second ends the walk.
    struct Case
    {
        const char* what;
        // Makes the step fail with the result given: the case's own failure, then the lost server.
        std::function<void(HRESULT)> fail;
        HRESULT failure;
        std::vector<std::vector<std::string>> rows; // after the header
        std::string err;                            // for the failure
        // With the lost server: the walk ends there, so only what came before is listed.
        std::vector<std::vector<std::string>> rowsBeforeLoss;
    };
    // What is left when anything about Headphones fails. Speakers is walked first, so these rows
    // are also the ones kept when the server is lost there.
    const auto speakersOnly = std::vector{kBrowserOnSpeakers, kPlayerOnSpeakers};
    // A message names the thing as well as it is known by then: "endpoint 2 of 2" until the
    // properties are read, then "Headphones"; "session 2 of 2" until the process is read, then its
    // name and pid. A session whose levels fail keeps its row with "-" in place of channels and
    // volumes, but when the server is lost at that step the row is dropped too. If that happens at
    // the first session on Speakers, no rows are left. An invalidated device means that the
    // session has ended: no row, no message, and success.
    const Case cases[] = {
        {"an endpoint that cannot be taken from the list",
         [&](HRESULT hr) { audio.FailOnCall("IMMDeviceCollection::Item", 2, hr); }, E_OUTOFMEMORY,
         speakersOnly, "veltranectl: endpoint 2 of 2 could not be read: 0x8007000E (out of memory)\n",
         speakersOnly},
        {"an endpoint whose properties cannot be read",
         [&](HRESULT hr) { headphones->FailNext("IMMDevice::OpenPropertyStore", hr); }, E_ACCESSDENIED,
         speakersOnly, "veltranectl: endpoint 2 of 2 could not be read: 0x80070005 (access denied)\n",
         speakersOnly},
        {"an endpoint that cannot be opened by its id",
         [&](HRESULT hr) { audio.FailOnCall("IMMDeviceEnumerator::GetDevice", 2, hr); }, E_FAIL, speakersOnly,
         "veltranectl: the sessions of Headphones could not be listed: 0x80004005 (unspecified failure)\n",
         speakersOnly},
        {"an endpoint whose session manager cannot be had",
         [&](HRESULT hr) { headphones->Script("IMMDevice::Activate", {.result = hr}, 1, 0); }, E_NOINTERFACE,
         speakersOnly,
         "veltranectl: the sessions of Headphones could not be listed: 0x80004002 (the interface is not "
         "available)\n",
         speakersOnly},
        {"a session enumerator that cannot be made",
         [&](HRESULT hr) { headphones->FailNext("IAudioSessionManager2::GetSessionEnumerator", hr); },
         E_OUTOFMEMORY, speakersOnly,
         "veltranectl: the sessions of Headphones could not be listed: 0x8007000E (out of memory)\n",
         speakersOnly},
        {"sessions that cannot be counted",
         [&](HRESULT hr) { speakers->FailNext("IAudioSessionEnumerator::GetCount", hr); },
         E_FAIL,
         {kPlayerOnHeadphones},
         "veltranectl: the sessions of Speakers could not be listed: 0x80004005 (unspecified failure)\n",
         {}},
        {"a session that cannot be taken from the list",
         [&](HRESULT hr) { speakers->FailOnCall("IAudioSessionEnumerator::GetSession", 2, hr); },
         E_FAIL,
         {kPlayerOnHeadphones, kPlayerOnSpeakers},
         "veltranectl: session 2 of 2 on Speakers could not be read: 0x80004005 (unspecified failure)\n",
         {kPlayerOnSpeakers}},
        {"a session whose process cannot be read",
         [&](HRESULT hr) { browser->FailNext("IAudioSessionControl2::GetProcessId", hr); },
         E_ACCESSDENIED,
         {kPlayerOnHeadphones, kPlayerOnSpeakers},
         "veltranectl: session 2 of 2 on Speakers could not be read: 0x80070005 (access denied)\n",
         {kPlayerOnSpeakers}},
        {"a session whose levels cannot be read: listed without them",
         [&](HRESULT hr) { playerOnHeadphones->FailNext("IChannelAudioVolume::GetAllVolumes", hr); },
         E_FAIL,
         {kBrowserOnSpeakers, {"player.exe", "100", "Headphones", "-", "-", "no"}, kPlayerOnSpeakers},
         "veltranectl: the levels of player.exe (pid 100) on Headphones could not be read: 0x80004005 "
         "(unspecified failure)\n",
         speakersOnly},
        {"a session whose volume cannot be read: listed without its levels",
         [&](HRESULT hr) { playerOnSpeakers->FailNext("ISimpleAudioVolume::GetMasterVolume", hr); },
         E_FAIL,
         {kBrowserOnSpeakers, kPlayerOnHeadphones, {"player.exe", "100", "Speakers", "-", "-", "no"}},
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read: 0x80004005 "
         "(unspecified failure)\n",
         {}},
        {"a session whose channels cannot be counted",
         [&](HRESULT hr) { playerOnSpeakers->FailNext("IChannelAudioVolume::GetChannelCount", hr); },
         E_OUTOFMEMORY,
         {kBrowserOnSpeakers, kPlayerOnHeadphones, {"player.exe", "100", "Speakers", "-", "-", "no"}},
         "veltranectl: the levels of player.exe (pid 100) on Speakers could not be read: 0x8007000E (out of "
         "memory)\n",
         {}},
        {"a session that ended while it was listed is not missed",
         [&](HRESULT hr) { playerOnHeadphones->FailNext("IChannelAudioVolume::GetAllVolumes", hr); },
         AUDCLNT_E_DEVICE_INVALIDATED, speakersOnly, "", speakersOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fail(c.failure);
        const CtlResult missed = RunCtl({"list"});
        EXPECT_EQ(missed.code, c.err.empty() ? ctl::kExitDone : ctl::kExitFailed);
        EXPECT_EQ(missed.err, c.err);
        // A copy, as the case is const; the header goes in front because Cells returns it as the
        // first row.
        auto rows = c.rows;
        rows.insert(rows.begin(), kHeader);
        EXPECT_EQ(Cells(missed.out), rows) << missed.out;
        // The second run uses the same objects, so nothing of the first fault may remain.
        ClearAllScripts();

        // One line however much was lost with it, and the rows listed before it are kept.
        c.fail(AUDCLNT_E_SERVICE_NOT_RUNNING);
        const CtlResult lost = RunCtl({"list"});
        // The same code as when no audio system is reached at all, but here the walk had begun, so
        // the table is still printed, if only its header.
        EXPECT_EQ(lost.code, ctl::kExitNoAudioSystem);
        EXPECT_EQ(lost.err, "veltranectl: the audio server was lost; the list is incomplete\n");
        rows = c.rowsBeforeLoss;
        rows.insert(rows.begin(), kHeader);
        EXPECT_EQ(Cells(lost.out), rows) << lost.out;
        ClearAllScripts();
    }
}

TEST_F(ListFaultTest, JsonListsWhatCouldBeListedAndSaysTheRestOnStandardError)
{
    // One kind of failure is enough here, since the table test above goes through the others; this
    // one checks that the two streams stay apart.
    headphones->FailNext("IAudioSessionManager2::GetSessionEnumerator", E_OUTOFMEMORY);
    const CtlResult result = RunCtl({"list", "--json"});
    EXPECT_EQ(result.code, ctl::kExitFailed);
    EXPECT_EQ(result.err, "veltranectl: the sessions of Headphones could not be listed: 0x8007000E (out of "
                          "memory)\n");
    // Parsing succeeds only if standard output holds the array alone, with no message mixed in.
    const json listed = json::parse(result.out);
    ASSERT_EQ(listed.size(), 2u);
    // Both entries are from Speakers, the browser before the player; nothing in the array stands
    // for the endpoint that failed.
    EXPECT_EQ(listed[0]["processName"], "browser.exe");
    EXPECT_EQ(listed[1]["endpointId"], "speakers");
}

} // namespace
