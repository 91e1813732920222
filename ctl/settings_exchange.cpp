/*
 * Carries a settings profile between a caller and a daemon and turns each outcome into an exit
 * status. FetchSettings accepts an answer only when it parses and has the application's section.
 * SendSettings puts a profile and, when given the means to check, gets it back and compares the
 * two records once TakenAtOnce has levelled their interface parts.
 */
#include "ctl/settings_exchange.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "common/limits.h"
#include "common/profile_store.h"
#include "common/wire.h"

namespace nodulex::ctl {

namespace {

constexpr std::chrono::seconds kReadBackPause{1};
constexpr char kGetRefused[] =
    "wrong Get password, or the configuration port was busy (the daemon was saving or "
    "applying settings; try again)";

// The span borrows the string's storage, so the string must outlive it unchanged.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The part of the record that a Put changes at once, as profile text; the interface part only
// changes when the daemon applies it, which may wait for the end of a scan.
std::string TakenAtOnce(ScanSettings record) {
    // The cast selects the base part of the by-value copy, so the interfaces are reset here while
    // the caller's record keeps its own.
    static_cast<InterfaceSet&>(record) = InterfaceSet{};
    return FormatSettingsProfile(record);
}

}  // namespace

int FetchSettings(Context& context, const Server& server, const std::string& getPassword,
                  std::string& profile, ScanSettings* record) {
    const Exchange exchange = Fetch(server, kCommandGet, getPassword);
    if (exchange.outcome != Outcome::Done) {
        return context.FailExchange(exchange, server, kGetRefused);
    }
    ProfileError error;
    const std::optional<ProfileContents> contents = ParseProfile(Bytes(exchange.data), &error);
    // `error` describes a failed parse only; text that parses but lacks the section gets its own
    // wording.
    if (!contents || !contents->contains(kApplicationName)) {
        return context.Fail(kExitMalformed,
                            "the daemon at " + Describe(server) + " sent no settings profile" +
                                (contents ? std::string(" (no [Nodulex] section)")
                                          : ": " + DescribeProfileError("its answer", error)));
    }
    // Written only after both checks, so a failed Get leaves the caller's profile and record as
    // they were.
    profile = exchange.data;
    if (record != nullptr) {
        *record = ScanSettings{};
        LoadSettingsFromText(Bytes(profile), *record);
    }
    return kExitDone;
}

int SendSettings(Context& context, const Server& server, const std::string& putPassword,
                 const std::string& profile, const ScanSettings* sent,
                 const std::optional<std::string>& getPassword) {
    const Exchange exchange = Send(server, kCommandPut, putPassword, Bytes(profile));
    if (exchange.outcome != Outcome::Done) {
        return context.FailExchange(exchange, server, "wrong Put password");
    }
    if (sent == nullptr || !getPassword) {
        return kExitDone;
    }
    for (int attempt = 1;; ++attempt) {
        const Exchange readBack = Fetch(server, kCommandGet, *getPassword);
        // Only NoAnswer is tried again. With three attempts, the first two failures each pause a
        // second and the third falls through to the error below.
        if (readBack.outcome == Outcome::NoAnswer && attempt < kReadBackAttempts) {
            std::this_thread::sleep_for(kReadBackPause);
            continue;
        }
        if (readBack.outcome != Outcome::Done) {
            context.Note("the settings were sent, but reading them back failed");
            return context.FailExchange(readBack, server, kGetRefused);
        }
        ScanSettings taken;
        LoadSettingsFromText(Bytes(readBack.data), taken);
        // Both records pass through the same formatter, so the layout of the daemon's text does
        // not count as a difference.
        if (TakenAtOnce(taken) != TakenAtOnce(*sent)) {
            return context.Fail(kExitNoAnswer,
                                "the daemon at " + Describe(server) +
                                    " did not take the settings (they read back otherwise): "
                                    "wrong Put password");
        }
        return kExitDone;
    }
}

}  // namespace nodulex::ctl
