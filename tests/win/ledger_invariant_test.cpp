// Two component instances in one process share the record store and the ledger mutex; several
// threads per instance route random orders and order blocks against a few positions, unpaced.
// After every step the store's working lists are held to the ledger's promise: claims never
// exceed what a position holds (today's and the previous day's parts apart on SHFE and INE),
// every element carries a routed order's exact key and a positive quantity, an order's
// elements leave with its block and no other order's do, and every order is routed whole (the
// order and its children carry its quantity) or left as it came.
//
// A second case has both hosts call back from inside the component's calls to them, at random:
// they route another order on the calling thread, send an order block, or restart the
// component (both stop steps and a start).
//
// TRANSPOS_LEDGER_INVARIANT_ROUNDS (default 12) sets how many rounds run, each with its own
// seed from TRANSPOS_LEDGER_INVARIANT_SEED (default 1) on; TRANSPOS_LEDGER_REENTRY_ROUNDS
// (default 8) the rounds of the calling-back hosts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "TradingWorld.h"
#include "base/Format.h"
#include "com/Handle.h"
#include "ledger/WorkingList.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;

namespace {

const wchar_t kBroker[] = L"B1";
const wchar_t kAccount[] = L"A1";

long EnvNumber(const char* name, long def) {
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::atol(buf) : def;
}

std::string Utf8(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// The positions of the account. The two records of one symbol: sells choose the first (the
// second's long is never reached), buys the second (the first has no short).
struct PositionSetup {
    const wchar_t* symbol;
    bool apart;  // the exchange keeps today's and the previous day's positions apart
    int sumLong, ydLong, sumShort, ydShort;
};
const PositionSetup kPositions[] = {
    {L"rb2510.F.SHFE", true, 8, 3, 6, 6},
    {L"sc2510.F.INE", true, 5, 0, 4, 2},
    {L"m2505.F.DCE", false, 6, 6, 0, 0},
    {L"m2505.F.DCE", false, 3, 1, 5, 2},
};
const wchar_t* const kSymbols[] = {L"rb2510.F.SHFE", L"sc2510.F.INE", L"m2505.F.DCE"};

struct Routed {
    std::wstring key, symbol;
    long side = 0, qty = 0, code = 0;
    ComPtr<IMVDataRecord> record;
};

// What one round found.
struct RoundResult {
    int overclaims = 0;     // a list's sum above what the position holds, seen at some moment
    int badElements = 0;    // an element without a routed order's key or with a quantity of 0 or less
    int lostOrKept = 0;     // an element gone without its block, or left after it
    int notWhole = 0;       // an order whose parts do not carry its quantity
    size_t keysListed = 0;  // keys that stood in a list during the round
    int undone = 0;         // orders left unchanged because a child could not be made
    std::vector<std::string> notes;
};

// Calls back from inside a call of the component only on a thread that is not already inside
// one of the host's own call-backs.
thread_local int t_callBackDepth = 0;

class InvariantWorld {
public:
    // callingBack: the hosts call back into the component from inside its calls.
    explicit InvariantWorld(bool callingBack = false) : m_second(Load::Linked), m_callingBack(callingBack) {
        w.SimpleAccount(kBroker, kAccount);
        for (const PositionSetup& p : kPositions)
            m_records.push_back(w.AddPosition(kAccount, RecordFields()
                                                            .Text(L"Symbol", p.symbol)
                                                            .I4(L"SumLongQty", p.sumLong)
                                                            .I4(L"YdLongQty", p.ydLong)
                                                            .I4(L"SumShortQty", p.sumShort)
                                                            .I4(L"YdShortQty", p.ydShort)));
        m_second.Host()->SetDataObject(hosttopic::kAccounts, static_cast<long>(w.CookieOf(w.Accounts())));
        m_second.Host()->SetDataObject(hosttopic::kPositions, static_cast<long>(w.CookieOf(w.Positions())));
        // Keys of their own, as two managers of one host get them.
        w.Host()->SetUniKeyMode(UniKeyMode::Inline, 20, L"U");
        m_second.Host()->SetUniKeyMode(UniKeyMode::Inline, 20, L"V");
        w.Start(L"K");
        m_second.Start(L"J");
        w.Store()->Flush();
        if (callingBack) {
            w.Host()->SetCallHook([this](const HostCall& c, CallPhase) { CallBack(0, c); });
            m_second.Host()->SetCallHook([this](const HostCall& c, CallPhase) { CallBack(1, c); });
        }
    }
    ~InvariantWorld() {
        w.Host()->SetCallHook(nullptr);
        m_second.Host()->SetCallHook(nullptr);
        w.Session().Stop();
        m_second.Stop();
        m_second.Release();
        w.Finish();
    }

    RoundResult Round(unsigned seed, int threadsPerInstance, int ordersPerThread) {
        RoundResult result;
        ClearLists();
        w.Host()->Clear();
        m_second.Host()->Clear();
        std::vector<std::vector<Routed>> routed(2 * threadsPerInstance);
        std::atomic<int>& overclaims = m_overclaims;
        std::atomic<int>& bad = m_bad;
        overclaims = 0;
        bad = 0;
        m_rng.seed(seed * 104729u);
        m_restarts[0] = m_restarts[1] = 0;
        m_nested.clear();
        m_calling = m_callingBack;
        std::vector<std::thread> threads;
        for (int t = 0; t < 2 * threadsPerInstance; ++t)
            threads.emplace_back([&, t] {
                MtaScope mta;
                std::mt19937 rng(seed * 7919u + static_cast<unsigned>(t));
                HostSession& session = t % 2 ? m_second : w.Session();
                for (int n = 0; n < ordersPerThread; ++n) {
                    Routed r = NewOrder(rng);
                    if (!r.record) return;
                    session.NotifyCookie(hosttopic::kTransferPosition,
                                         static_cast<long>(w.CookieOf(r.record.Get())));
                    routed[t].push_back(r);
                    Remember(r);
                    Check(overclaims, bad, nullptr);
                    // Now and then an earlier order of this thread ends, through either instance.
                    if (rng() % 3 == 0) {
                        const Routed& done = routed[t][rng() % routed[t].size()];
                        Block(rng() % 2, done.symbol, done.key, done.side);
                    }
                }
            });
        for (std::thread& t : threads) t.join();
        // The checks below see the lists settle: no host calls back any more.
        m_calling = false;
        WaitUntil([&] { return m_inCallBacks == 0; }, 30000);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            routed.push_back(m_nested);
            m_nested.clear();
            m_remembered.clear();
        }

        // The children reach the hosts from the timers; then about half of them end too.
        std::map<std::wstring, long> childQty;  // by the order's key
        auto children = [&] {
            childQty.clear();
            std::vector<std::wstring> texts;
            for (CHostSimulator* h : {w.Host(), m_second.Host()})
                for (const HostCall& c : h->Commands(hosttopic::kNewOrder)) texts.push_back(c.text);
            for (const std::wstring& text : texts)
                childQty[CommandTextPair(text, L"OriLevelKey")] +=
                    _wtol(CommandTextPair(text, L"QTY").c_str());
            return texts;
        };
        auto whole = [&](const Routed& r) {
            auto it = childQty.find(r.key);
            return w.Long(r.record.Get(), L"OrderQty") + (it == childQty.end() ? 0 : it->second) == r.qty;
        };
        auto allWhole = [&] {
            children();
            for (auto& list : routed)
                for (const Routed& r : list)
                    if (!whole(r)) return false;
            return true;
        };
        WaitUntil(allWhole, 5000);
        std::mt19937 rng(seed);
        for (const std::wstring& text : children()) {
            std::wstring key = CommandTextPair(text, L"TransPositionKey");
            if (key.empty() || rng() % 2) continue;
            std::wstring side = CommandTextPair(text, L"SIDE");
            Block(rng() % 2, CommandTextPair(text, L"SYMBOL"), key, side == L"B" ? 1 : 2);
        }
        for (auto& list : routed)
            for (const Routed& r : list)
                if (!whole(r)) {
                    ++result.notWhole;
                    result.notes.push_back("order " + Utf8(r.key) + " of " + std::to_string(r.qty) +
                                           " not routed whole");
                }

        // Every block reaches its message thread; a key still in a list after that was lost.
        std::set<std::wstring> blocked;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            blocked = m_blocked;
        }
        WaitUntil(
            [&] {
                std::set<std::wstring> present = PresentKeys();
                for (const std::wstring& k : blocked)
                    if (present.count(k)) return false;
                return true;
            },
            5000);
        std::set<std::wstring> present;
        Check(overclaims, bad, &present);
        for (const std::wstring& k : blocked)
            if (present.count(k)) {
                ++result.lostOrKept;
                result.notes.push_back("key " + Utf8(k) + " still listed after its block");
            }
        // An order the decision left unchanged (a child could not be made: the store refused a
        // copy, say) takes its elements and its children's back: they leave without a block.
        std::set<std::wstring> undone;
        for (CHostSimulator* h : {w.Host(), m_second.Host()})
            for (const std::wstring& line : h->Logs()) {
                size_t at = line.find(L", child order not made (");
                if (at == std::wstring::npos) continue;
                const std::wstring start = L"LevelKey=";
                size_t key = line.find(start);
                if (key != std::wstring::npos && key < at)
                    undone.insert(line.substr(key + start.size(), at - key - start.size()));
                result.notes.push_back(Utf8(line));
            }
        result.undone = static_cast<int>(undone.size());
        auto hostKey = [](const std::wstring& k) {
            return k.size() > 1 && (k[0] == L'U' || k[0] == L'V') &&
                   k.find_first_not_of(L"0123456789", 1) == std::wstring::npos;
        };
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::wstring& k : m_seen) {
            if (blocked.count(k) || present.count(k)) continue;
            if (undone.count(k) || (!undone.empty() && hostKey(k))) continue;
            ++result.lostOrKept;
            result.notes.push_back("key " + Utf8(k) + " left a list without its block");
        }
        // Every order ends, as the host's orders do, which retires the records kept for them.
        for (auto& list : routed)
            for (const Routed& r : list) w.Set(r.record.Get(), RecordFields().I4(L"ExecType", 5));
        w.Store()->Flush();
        result.keysListed = m_seen.size();
        result.overclaims = overclaims;
        result.badElements = bad;
        m_blocked.clear();
        m_seen.clear();
        m_routedKeys.clear();
        return result;
    }

    TradingWorld w;
    // What the hosts did from inside the component's calls, over every round.
    std::atomic<long> nestedRoutes{0}, nestedBlocks{0}, restarts{0};

private:
    Routed NewOrder(std::mt19937& rng) {
        static const long kCodes[] = {1, 4, 5, 6};
        Routed r;
        r.key = Format(L"K%d", ++m_seq);  // K1, K10, K100...: keys that are prefixes of others
        r.symbol = kSymbols[rng() % 3];
        r.side = rng() % 2 ? 1 : 2;
        r.qty = static_cast<long>(rng() % 8) + 1;
        r.code = kCodes[rng() % 4];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_routedKeys.insert(r.key);
        }
        RecordFields f;
        OrderFields(f, r.key, kBroker, kAccount, r.symbol, r.side == 1 ? L"B" : L"S", r.qty, r.code)
            .I4(L"TimeInForce", 0)
            .I8(L"Price", 100);
        w.Store()->CreateRecord(nullptr, r.record.Receive());
        if (r.record) f.ApplyTo(w.Store(), r.record.Get());
        return r;
    }

    HostSession& Session(int instance) { return instance ? m_second : w.Session(); }

    // Through the instance, or the other one while it restarts (a block it got between its
    // stop and its start would be lost, and rightly); neither: not sent.
    void Block(int instance, const std::wstring& symbol, const std::wstring& key, long side) {
        for (int i : {instance, 1 - instance}) {
            std::shared_lock<std::shared_timed_mutex> running(m_running[i], std::try_to_lock);
            if (!running.owns_lock()) continue;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_blocked.insert(key);
            }
            Session(i).Notify(hosttopic::kTransferOrderBlock,
                              Format(L"%s|%s|%s|%d", kAccount, symbol, key, side));
            return;
        }
    }

    void Remember(const Routed& r) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_remembered.push_back(r);
    }

    // From inside a call of the component to the host of this instance, on the calling thread:
    // now and then another order, an order block of an order routed before, or a restart.
    void CallBack(int instance, const HostCall& call) {
        if (!m_calling || t_callBackDepth > 0) return;
        if (call.id != hostsink::kWriteLog && call.id != hostsink::kSendCommand) return;
        unsigned pick, seed;
        {
            std::lock_guard<std::mutex> lock(m_rngMutex);
            if (m_rng() % 10 != 0) return;
            pick = m_rng() % 20;
            seed = m_rng();
        }
        ++t_callBackDepth;
        ++m_inCallBacks;
        std::mt19937 rng(seed);
        if (pick < 11) {
            // A host that is stopping the component routes nothing more to it.
            if (!m_restarting[instance]) {
                Routed r = NewOrder(rng);
                if (r.record) {
                    Session(instance).NotifyCookie(hosttopic::kTransferPosition,
                                                   static_cast<long>(w.CookieOf(r.record.Get())));
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_nested.push_back(r);
                    }
                    Remember(r);
                    ++nestedRoutes;
                    Check(m_overclaims, m_bad, nullptr);
                }
            }
        } else if (pick < 18) {
            Routed done;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_remembered.empty()) done = m_remembered[rng() % m_remembered.size()];
            }
            if (done.record) {
                Block(instance, done.symbol, done.key, done.side);
                ++nestedBlocks;
            }
        } else if (m_restarts[instance] < 2) {
            std::unique_lock<std::shared_timed_mutex> restarting(m_running[instance], std::try_to_lock);
            if (restarting.owns_lock() && !m_restarting[instance].exchange(true)) {
                ++m_restarts[instance];
                ++restarts;
                CHostSimulator* host = Session(instance).Host();
                host->Perform(HostAction::Stop());
                host->Perform(HostAction::Start(instance ? L"J" : L"K"));
                m_restarting[instance] = false;
            }
        }
        --m_inCallBacks;
        --t_callBackDepth;
    }

    void ClearLists() {
        for (IMVDataRecord* r : m_records) {
            RecordFields f;
            for (auto& side : kSideWorkingLists)
                for (const wchar_t* list : side) f.Text(list, L"");
            w.Set(r, f);
        }
        w.Store()->Flush();
    }

    std::set<std::wstring> PresentKeys() {
        std::set<std::wstring> keys;
        for (IMVDataRecord* r : m_records)
            for (auto& side : kSideWorkingLists)
                for (const wchar_t* list : side)
                    for (const WorkingListElement& e : WorkingListRead(w.Text(r, list))) keys.insert(e.key);
        return keys;
    }

    // Holds every list to the position it is kept in, as the lists stand now.
    void Check(std::atomic<int>& overclaims, std::atomic<int>& bad, std::set<std::wstring>* present) {
        for (size_t i = 0; i < m_records.size(); ++i) {
            const PositionSetup& p = kPositions[i];
            for (int s = 0; s < 2; ++s) {
                const int open = s == 0 ? p.sumShort : p.sumLong, yd = s == 0 ? p.ydShort : p.ydLong;
                const int bound[3] = {open, p.apart ? open - yd : open, p.apart ? yd : open};
                for (int kind = 0; kind < 3; ++kind) {
                    std::wstring text = w.Text(m_records[i], kSideWorkingLists[s][kind]);
                    if (WorkingListSum(text) > bound[kind]) {
                        ++overclaims;
                        std::lock_guard<std::mutex> lock(m_mutex);
                        if (m_overclaimNotes++ < 5)
                            std::printf("overclaim: %s %s = %s (holds %d)\n", Utf8(p.symbol).c_str(),
                                        Utf8(kSideWorkingLists[s][kind]).c_str(), Utf8(text).c_str(),
                                        bound[kind]);
                    }
                    for (const WorkingListElement& e : WorkingListRead(text)) {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        bool hostKey = e.key.size() > 1 && (e.key[0] == L'U' || e.key[0] == L'V') &&
                                       e.key.find_first_not_of(L"0123456789", 1) == std::wstring::npos;
                        if (e.qty <= 0 || (!hostKey && !m_routedKeys.count(e.key))) ++bad;
                        m_seen.insert(e.key);
                        if (present) present->insert(e.key);
                    }
                }
            }
        }
    }

    HostSession m_second;
    const bool m_callingBack;
    std::atomic<bool> m_calling{false};
    std::atomic<int> m_inCallBacks{0};
    std::atomic<int> m_overclaims{0}, m_bad{0};
    std::mutex m_rngMutex;
    std::mt19937 m_rng;
    // Held shared while a block is posted to the instance, alone while it restarts.
    std::shared_timed_mutex m_running[2];
    std::atomic<bool> m_restarting[2] = {{false}, {false}};
    std::atomic<int> m_restarts[2] = {{0}, {0}};
    std::vector<Routed> m_nested, m_remembered;  // orders routed from inside calls; all of them
    std::vector<IMVDataRecord*> m_records;
    std::atomic<long> m_seq{0};
    std::mutex m_mutex;
    std::set<std::wstring> m_routedKeys, m_blocked, m_seen;
    int m_overclaimNotes = 0;
};

TEST(LedgerInvariant, TwoInstancesRoutingAtOnceNeverOverclaimAndRouteEveryOrderWhole) {
    const long rounds = EnvNumber("TRANSPOS_LEDGER_INVARIANT_ROUNDS", 12);
    const long first = EnvNumber("TRANSPOS_LEDGER_INVARIANT_SEED", 1);
    InvariantWorld world;
    long failed = 0, overclaims = 0, bad = 0, lost = 0, notWhole = 0;
    size_t listed = 0;
    long undone = 0;
    for (long seed = first; seed < first + rounds; ++seed) {
        RoundResult r = world.Round(static_cast<unsigned>(seed), 2, 12);
        overclaims += r.overclaims;
        bad += r.badElements;
        lost += r.lostOrKept;
        notWhole += r.notWhole;
        listed += r.keysListed;
        undone += r.undone;
        bool ok = r.overclaims == 0 && r.badElements == 0 && r.lostOrKept == 0 && r.notWhole == 0;
        if ((seed - first + 1) % 250 == 0)
            std::printf("ledger invariant: %ld rounds, %ld failed\n", seed - first + 1, failed + !ok);
        if (!ok) {
            ++failed;
            if (failed <= 3) {
                ADD_FAILURE() << "seed " << seed << ": overclaims=" << r.overclaims
                              << " bad=" << r.badElements << " lost=" << r.lostOrKept
                              << " notWhole=" << r.notWhole;
                for (size_t i = 0; i < r.notes.size() && i < 5; ++i) ADD_FAILURE() << r.notes[i];
            }
        }
    }
    std::printf(
        "ledger invariant: rounds=%ld failed=%ld keys listed=%zu overclaims=%ld bad=%ld lost=%ld "
        "notWhole=%ld undone=%ld\n",
        rounds, failed, listed, overclaims, bad, lost, notWhole, undone);
    EXPECT_EQ(failed, 0);
}

}  // namespace

namespace {

TEST(LedgerInvariant, HostsCallingBackFromInsideTheComponentsCallsNeverOverclaimEither) {
    const long rounds = EnvNumber("TRANSPOS_LEDGER_REENTRY_ROUNDS", 8);
    const long first = EnvNumber("TRANSPOS_LEDGER_INVARIANT_SEED", 1);
    InvariantWorld world(true);
    long failed = 0;
    for (long seed = first; seed < first + rounds; ++seed) {
        RoundResult r;
        {
            // A call-back that deadlocks the component ends the run here.
            Watchdog dog(world.w, 60000);
            r = world.Round(static_cast<unsigned>(seed), 2, 12);
        }
        bool ok = r.overclaims == 0 && r.badElements == 0 && r.lostOrKept == 0 && r.notWhole == 0;
        if ((seed - first + 1) % 50 == 0)
            std::printf("ledger invariant, calling back: %ld rounds, %ld failed\n", seed - first + 1,
                        failed + !ok);
        if (!ok && ++failed <= 3) {
            ADD_FAILURE() << "seed " << seed << ": overclaims=" << r.overclaims << " bad=" << r.badElements
                          << " lost=" << r.lostOrKept << " notWhole=" << r.notWhole;
            for (size_t i = 0; i < r.notes.size() && i < 5; ++i) ADD_FAILURE() << r.notes[i];
        }
    }
    std::printf(
        "ledger invariant, calling back: rounds=%ld failed=%ld routed inside calls=%ld order blocks=%ld "
        "restarts=%ld\n",
        rounds, failed, world.nestedRoutes.load(), world.nestedBlocks.load(), world.restarts.load());
    EXPECT_EQ(failed, 0);
}

}  // namespace
