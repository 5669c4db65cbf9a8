// Random sequences of routed close orders, order blocks and position changes on one account,
// run through the component and compared after every step with a small model of the working
// lists. Keys are drawn so that many are prefixes of others (K1, K10, K17, K101...).
//
// TRANSPOS_LEDGER_SEED runs that one seed; TRANSPOS_LEDGER_SEQUENCES sets how many seeds
// (from 1) run otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TradingWorld.h"
#include "base/Format.h"
#include "protocol/HostTopics.h"

using namespace transpos;
using namespace transpos::test;

namespace {

const wchar_t kAccount[] = L"A1";
const wchar_t kFence[] = L"FENCE";

std::string Utf8(const std::wstring& s) { return std::string(s.begin(), s.end()); }

long EnvNumber(const char* name, long def) {
    char buf[32] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::atol(buf) : def;
}

enum Kind { Total, Today, Yesterday };
const wchar_t* const kFields[2][3] = {
    {L"LevelKeyCloseWorkingBuyOrders", L"LevelKeyCloseTWorkingBuyOrders", L"LevelKeyCloseYWorkingBuyOrders"},
    {L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingSellOrders",
     L"LevelKeyCloseYWorkingSellOrders"}};
const wchar_t* const kOpenFields[2] = {L"SumShortQty", L"SumLongQty"};  // a buy closes the short side
const wchar_t* const kYdFields[2] = {L"YdShortQty", L"YdLongQty"};

using List = std::vector<std::pair<std::wstring, int>>;

int Sum(const List& l) {
    return std::accumulate(l.begin(), l.end(), 0,
                           [](int s, const std::pair<std::wstring, int>& e) { return s + e.second; });
}

std::wstring Render(const List& l) {
    std::wstring out;
    for (const auto& e : l) out += (out.empty() ? L"" : L"|") + Format(L"%s:%d", e.first, e.second);
    return out;
}

// One side of one position as the rules see it.
struct Side {
    int open = 0, yd = 0;
    List lists[3];
};

struct PositionModel {
    const wchar_t* symbol;
    bool closeToday;  // the exchange keeps today's and the previous day's positions apart
    Side sides[2];    // [0] buy (closes short), [1] sell (closes long)
};

// The working lists of the account as the ledger keeps them.
class Model {
public:
    Model() : m_positions{{L"rb2510.F.SHFE", true, {}}, {L"m2505.F.DCE", false, {}}} {}

    PositionModel& Position(int i) { return m_positions[i]; }
    std::wstring NextHostKey() { return Format(L"K10%d", ++m_hostKeys); }

    // What the working lists add to the record store's counts (which are 0 here).
    struct Working {
        int w = 0, wt = 0, wy = 0;
    };
    static Working Raised(const Side& s) {
        Working r;
        r.w = Sum(s.lists[Total]);
        if (r.w == 0) return r;  // an empty total list adds nothing at all
        r.wt = Sum(s.lists[Today]);
        r.wy = Sum(s.lists[Yesterday]);
        return r;
    }

    // A close on an exchange that keeps today apart: today's part, then the previous day's
    // part, in a child once the order itself closes today.
    void CloseOnTodayExchange(Side& s, const std::wstring& key, int q) {
        if (s.open <= 0) return;
        Working r = Raised(s);
        if (q > s.open - r.w) return;
        int rest = q;
        bool rewritten = false;
        int today = s.open - r.wt - s.yd;
        if (today > 0) {
            int p1 = std::min(q, today);
            rest = q - p1;
            AppendUnique(s.lists[Total], key, p1);
            AppendUnique(s.lists[Today], key, p1);
            rewritten = true;
        }
        if (rest <= 0) return;
        int y = s.yd - r.wy;
        if (y <= 0) return;
        int p2 = std::min(y, rest);
        std::wstring k = rewritten ? NextHostKey() : key;
        AppendUnique(s.lists[Total], k, p2);
        AppendUnique(s.lists[Yesterday], k, p2);
    }

    // Automatic open or close elsewhere: what is free closes, split by the previous day's
    // free part; the rest opens in a child under a host key.
    void AutoOpenClose(Side& s, const std::wstring& key, int q) {
        if (s.open <= 0) return;
        Working r = Raised(s);
        int avail = s.open - r.w;
        if (avail <= 0) return;  // the order opens in full
        int p = std::min(q, avail);
        int y = s.yd - r.wy;
        int yd = y <= 0 ? 0 : std::min(y, p);
        s.lists[Total].push_back({key, p});
        if (yd > 0) s.lists[Yesterday].push_back({key, yd});
        if (p - yd > 0) s.lists[Today].push_back({key, p - yd});
        if (q - p > 0) NextHostKey();
    }

    // An order left as it stands is entered with its own quantity as a previous-day close,
    // unless the open quantity equals the store's working count (0).
    void LeftAlone(Side& s, const std::wstring& key, int q) {
        if (s.open == 0) return;
        AppendUnique(s.lists[Total], key, q);
        AppendUnique(s.lists[Yesterday], key, q);
    }

    void Remove(Side& s, const std::wstring& key) {
        for (List& l : s.lists)
            l.erase(std::remove_if(l.begin(), l.end(),
                                   [&](const std::pair<std::wstring, int>& e) { return e.first == key; }),
                    l.end());
    }

    struct Held {
        std::wstring key;
        int position, side;
    };
    std::vector<Held> Keys() const {
        std::vector<Held> keys;
        for (int p = 0; p < 2; ++p)
            for (int side = 0; side < 2; ++side)
                for (const auto& e : m_positions[p].sides[side].lists[Total])
                    keys.push_back({e.first, p, side});
        return keys;
    }

private:
    static void AppendUnique(List& l, const std::wstring& key, int q) {
        for (const auto& e : l)
            if (e.first == key && e.second == q) return;
        l.push_back({key, q});
    }

    PositionModel m_positions[2];
    long m_hostKeys = 0;
};

class Sequence {
public:
    explicit Sequence(unsigned seed) : m_rng(seed) {
        for (int n = 1; n <= 60; ++n) m_freshKeys.push_back(Format(L"K%d", n));
        std::shuffle(m_freshKeys.begin(), m_freshKeys.end(), m_rng);
        w.SimpleAccount(L"9999", kAccount);
        for (int i = 0; i < 2; ++i) {
            PositionModel& p = m.Position(i);
            RecordFields f;
            f.Text(L"Symbol", p.symbol);
            // The store's own working counts stand at 0: only the ledger's lists count.
            for (const wchar_t* working :
                 {L"CloseWorkingBuyOrders", L"CloseTWorkingBuyOrders", L"CloseYWorkingBuyOrders",
                  L"CloseWorkingSellOrders", L"CloseTWorkingSellOrders", L"CloseYWorkingSellOrders"})
                f.I4(working, 0);
            for (int side = 0; side < 2; ++side) {
                p.sides[side].open = 10 + Pick(20);
                p.sides[side].yd = Pick(p.sides[side].open / 2 + 1);
                f.I4(kOpenFields[side], p.sides[side].open).I4(kYdFields[side], p.sides[side].yd);
            }
            m_records[i] = w.AddPosition(kAccount, f);
        }
        m_fence = w.AddPosition(kAccount, RecordFields().Text(L"Symbol", kFence));
        // Host keys share the orders' prefix: K101, K102, ...
        w.Host()->SetUniKeyMode(UniKeyMode::Inline, 0, L"K10");
        w.Start();
    }

    // One random step; false once the component and the model differ.
    bool Step() {
        int what = Pick(100);
        if (what < 55)
            Route();
        else if (what < 90)
            Block();
        else
            Move();
        return Compare();
    }

    const std::vector<std::string>& Trail() const { return m_trail; }
    void Finish() {
        w.Stop();
        w.Finish();
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    void Route() {
        if (m_freshKeys.empty()) return Block();
        std::wstring key = m_freshKeys.back();
        m_freshKeys.pop_back();
        int kind = Pick(10);
        int position = kind < 4 ? 0 : kind < 8 ? 1 : Pick(2);
        bool leftAlone = kind >= 8;
        int side = Pick(2);
        int q = 1 + Pick(9);
        PositionModel& p = m.Position(position);
        long code = leftAlone || p.closeToday ? 1 : 4;
        RecordFields f;
        OrderFields(f, key, L"9999", kAccount, p.symbol, side == 0 ? L"B" : L"S", q, code)
            .I4(L"Price", 100)
            .I4(L"TimeInForce", 1);
        if (leftAlone) f.I4(L"DontTransPosition", 1);
        IMVDataRecord* order = w.NewRecord(f);
        m_trail.push_back(Utf8(Format(L"route %s %s side %d qty %d%s", key, p.symbol, side + 1, q,
                                      leftAlone ? L" (left alone)" : L"")));
        size_t answers = w.Host()->Commands(hosttopic::kChasePrice).size();
        w.Route(order);
        EXPECT_EQ(w.Host()->Commands(hosttopic::kChasePrice).size(), answers + 1) << m_trail.back();
        if (leftAlone)
            m.LeftAlone(p.sides[side], key, q);
        else if (p.closeToday)
            m.CloseOnTodayExchange(p.sides[side], key, q);
        else
            m.AutoOpenClose(p.sides[side], key, q);
    }

    // A key the lists hold, one they do not (often a prefix or an extension of one they
    // do), on the right side or the other, as a plain or a spread block.
    void Block() {
        std::vector<Model::Held> keys = m.Keys();
        std::wstring key;
        int position = Pick(2), side = Pick(2);
        int choice = Pick(10);
        if (!keys.empty() && choice < 9) {
            const Model::Held& held = keys[Pick(static_cast<int>(keys.size()))];
            key = held.key;
            if (choice >= 6) key = Pick(2) && key.size() > 2 ? key.substr(0, key.size() - 1) : key + L"7";
            if (Pick(10) < 8) position = held.position, side = held.side;
        } else {
            key = Format(L"K%d", 1 + Pick(60));
        }
        std::wstring text;
        std::vector<std::pair<int, int>> removals;  // (position, side) the block names
        if (Pick(5) == 0) {
            // A spread of both positions, each leg with its own side (0 for none).
            int sideA = Pick(3), sideB = Pick(3);
            text = Format(L"%s|%s^%s|%s|%d", kAccount, m.Position(0).symbol, m.Position(1).symbol, key,
                          sideA * 10 + sideB);
            if (sideA) removals.push_back({0, sideA - 1});
            if (sideB) removals.push_back({1, sideB - 1});
        } else {
            text = Format(L"%s|%s|%s|%d", kAccount, m.Position(position).symbol, key, side + 1);
            removals.push_back({position, side});
        }
        m_trail.push_back("block " + Utf8(text));
        w.Session().Notify(hosttopic::kTransferOrderBlock, text);
        for (auto& r : removals) m.Remove(m.Position(r.first).sides[r.second], key);
        Fence();
    }

    // The blocks are handled in the order sent: once a marker block is through, so is the one before.
    void Fence() {
        std::wstring marker = Format(L"M%d", ++m_fences);
        w.Set(m_fence, RecordFields().Text(kFields[1][Total], marker + L":1"));
        w.Session().Notify(hosttopic::kTransferOrderBlock, Format(L"%s|%s|%s|2", kAccount, kFence, marker));
        EXPECT_TRUE(WaitUntil([&] { return w.Text(m_fence, kFields[1][Total]).empty(); }, 10000))
            << "the order block was not handled";
    }

    // The record store's own quantities change, as fills and new days do.
    void Move() {
        int position = Pick(2), side = Pick(2);
        Side& s = m.Position(position).sides[side];
        s.open = Pick(31);
        s.yd = s.open ? Pick(s.open + 1) : 0;
        m_trail.push_back(Utf8(Format(L"move %s side %d to open %d yd %d", m.Position(position).symbol,
                                      side + 1, s.open, s.yd)));
        w.Set(m_records[position], RecordFields().I4(kOpenFields[side], s.open).I4(kYdFields[side], s.yd));
    }

    bool Compare() {
        bool same = true;
        for (int i = 0; i < 2; ++i)
            for (int side = 0; side < 2; ++side)
                for (int kind = 0; kind < 3; ++kind) {
                    std::wstring want = Render(m.Position(i).sides[side].lists[kind]);
                    std::wstring have = w.Text(m_records[i], kFields[side][kind]);
                    if (want == have) continue;
                    same = false;
                    ADD_FAILURE() << Utf8(m.Position(i).symbol) << " " << Utf8(kFields[side][kind])
                                  << ": component \"" << Utf8(have) << "\", model \"" << Utf8(want) << "\"";
                }
        return same;
    }

    std::mt19937 m_rng;
    TradingWorld w;
    Model m;
    IMVDataRecord* m_records[2] = {};
    IMVDataRecord* m_fence = nullptr;
    std::vector<std::wstring> m_freshKeys;
    std::vector<std::string> m_trail;
    int m_fences = 0;
};

void RunSeed(unsigned seed, int steps) {
    std::printf("ledger model: seed %u\n", seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (TRANSPOS_LEDGER_SEED=" << seed
                                    << " repeats it)");
    Sequence s(seed);
    for (int i = 0; i < steps; ++i) {
        if (s.Step()) continue;
        std::string trail;
        for (const std::string& t : s.Trail()) trail += "  " + t + "\n";
        ADD_FAILURE() << "differs after step " << i + 1 << ":\n" << trail;
        break;
    }
    s.Finish();
}

}  // namespace

TEST(LedgerModel, RandomClosesAndBlocksKeepTheListsTheModelKeeps) {
    const int steps = 40;
    long only = EnvNumber("TRANSPOS_LEDGER_SEED", 0);
    if (only > 0) return RunSeed(static_cast<unsigned>(only), steps);
    long sequences = EnvNumber("TRANSPOS_LEDGER_SEQUENCES", 20);
    for (long seed = 1; seed <= sequences && !HasFailure(); ++seed)
        RunSeed(static_cast<unsigned>(seed), steps);
}
