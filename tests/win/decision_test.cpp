// The position-effect decision end to end: orders routed (hosttopic::kTransferPosition)
// into the component, with the record store double holding accounts, positions and orders,
// and the host simulator recording what comes back (log lines, commands, new order texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ComponentProbe.h"
#include "TradingWorld.h"
#include "base/Format.h"
#include "base/Text.h"
#include "records/RecordStoreContract.h"
#include "protocol/HostCommands.h"

using namespace transpos;
using namespace transpos::test;

namespace {

using Lines = std::vector<std::wstring>;

// The expected log lines and child texts spell these two out as literals, such as "Account=A1" and
// "BROKERID=B1,ACCOUNT=A1", so a change here has to be made in those strings as well.
const wchar_t* const kBroker = L"B1";
const wchar_t* const kAccount = L"A1";
// The smallest 64-bit integer as text. The split test expects it after STOPPRICE and TOUCHPRICE,
// because BaseOrder sets a "Price" but neither of those two, and a price the order lacks is
// written out as this value.
const wchar_t* const kMinI64 = L"-9223372036854775808";

// The account's permissions and adapter.
struct AccountSetup {
    // "1" turns the decision on for the whole account. ExgOnly sets "0" and names exchanges in
    // transAutoPositionExg instead, which the gate rows for DCE and CZCE rely on.
    std::wstring transAutoPosition = L"1";
    std::wstring transAutoPositionExg;
    // An empty list is not the same as no exchange: the gate rows expect a code 1 order on SHFE to
    // be decided with the list empty, and the same order to be left alone once the list names
    // CFFEX.
    std::wstring closeTodayExchange;
    std::wstring adapter;
};

// The KEY=VALUE pairs of an order command text, in their order (keys may repeat).
std::vector<std::pair<std::wstring, std::wstring>> Pairs(const std::wstring& text) {
    // Splits at commas, then at the first equals sign of each item, so a value may itself hold
    // "=". "A=1,B=" gives {A,1} and {B,""}. An item without "=" becomes a key with an empty value,
    // since substr(0, npos) takes the whole item.
    std::vector<std::pair<std::wstring, std::wstring>> out;
    size_t start = 0;
    // The comparison includes start == size, so a trailing comma yields one last empty pair, and
    // an empty text yields a single pair of empty strings rather than no pair. The substr call
    // stays valid there, as a start equal to the size is allowed.
    while (start <= text.size()) {
        size_t end = text.find(L',', start);
        std::wstring item = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        size_t eq = item.find(L'=');
        out.emplace_back(item.substr(0, eq), eq == std::wstring::npos ? L"" : item.substr(eq + 1));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return out;
}

// The value of the first pair with this key; "<absent>" when the text has none.
std::wstring PairOf(const std::wstring& text, const std::wstring& key) {
    // The first match wins, which matters for grouped orders, whose text repeats the group keys.
    // The marker returned below keeps two cases apart that tests check separately:
    // "DelayTransKey=" gives an empty string, while a text without TransPositionKey gives
    // "<absent>".
    for (auto& p : Pairs(text))
        if (p.first == key) return p.second;
    return L"<absent>";
}

// A key made by the component: the start text, the instance's eight-digit tag, then the sequence.
bool IsGeneratedKey(const std::wstring& key, const std::wstring& prefix, long seq) {
    // With the start text "K" and sequence 1 a key has 1 + 8 + 1 = 10 characters, for example K,
    // eight digits, then 1. The length is checked first, so the later compare and substr calls
    // stay inside the string and the eight characters left in the middle can be nothing but the
    // tag.
    std::wstring tail = std::to_wstring(seq);
    if (key.size() != prefix.size() + 8 + tail.size()) return false;
    if (key.compare(0, prefix.size(), prefix) != 0) return false;
    if (key.compare(key.size() - tail.size(), tail.size(), tail) != 0) return false;
    std::wstring r = key.substr(prefix.size(), 8);
    return std::all_of(r.begin(), r.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; });
}

// Whether want appears in have in its order, other lines allowed between.
bool InOrder(const Lines& have, const Lines& want) {
    // The search resumes one past the last match, so a line wanted twice must occur twice. With
    // {a, b, c} at hand, {a, c} is found in order and {c, a} is not. An empty want is true, so a
    // row that gives no lines checks nothing here.
    auto at = have.begin();
    for (const std::wstring& line : want) {
        at = std::find(at, have.end(), line);
        if (at == have.end()) return false;
        ++at;
    }
    return true;
}

// Used for failure messages: the line break before each entry puts the first log line below the
// assertion's own text.
std::wstring Join(const Lines& lines) {
    std::wstring out;
    for (const std::wstring& l : lines) out += L"\n  " + l;
    return out;
}

// Writes one field of a table row and gives the row back: the setters of the row builders, so
// that a row names each field it sets and leaves the rest at the default row's values.
template <typename Row, typename Field, typename Value>
Row& Set(Row& row, Field Row::*field, Value value) {
    // Field and Value are separate template parameters so that the assignment may convert: a long
    // goes into the optional finalEffect, for example. The setters return the row itself, so a
    // chain that begins with a temporary must be copied within the same expression, as the table
    // initialisers do. A reference kept to the result would dangle.
    row.*field = value;
    return row;
}

// One account with its permissions, the component started, and helpers to route orders.
class Desk {
public:
    // The topic, its permissions and the account are all in the store before Start runs. Tests
    // that look inside the component through ComponentProbe pass Load::Linked; the others mostly
    // keep the default. The "K" given to Start is the start text that IsGeneratedKey later looks
    // for in the component's own keys.
    explicit Desk(Load load = Load::Dll, const AccountSetup& setup = AccountSetup()) : w(load) {
        IMVDataRecord* topic = w.AddTopic(L"TA1");
        w.SetPermissions(topic, setup.transAutoPosition, setup.transAutoPositionExg,
                         setup.closeTodayExchange);
        w.AddAccount(topic, kBroker, kAccount, setup.adapter, L"X.TA1");
        w.Start(L"K");
    }

    // An order of the account with the fields every order here has.
    static RecordFields& BaseOrder(RecordFields& f, const std::wstring& symbol, const std::wstring& side,
                                   long positionEffect, long qty) {
        // The parameter order differs from OrderFields: here the position effect comes before the
        // quantity, there the quantity comes first. Both are long, so a swap compiles without a
        // word. Every order gets the LevelKey "L1"; tests that need another key or broker set that
        // field again on the returned reference, which is the caller's own f.
        return OrderFields(f, L"L1", kBroker, kAccount, symbol, side, qty, positionEffect)
            .I4(L"TimeInForce", 0)
            .I8(L"Price", 35000);
    }

    // Routes the order as the host does, with the calls of earlier orders cleared.
    void Route(IMVDataRecord* order) {
        // Everything recorded so far is dropped, so logs and commands read afterwards belong to
        // this order. The other side of it is that children of an earlier order must be collected
        // with NewOrders before the next Route, or their texts are lost if they have already been
        // sent.
        w.Store()->Flush();
        w.Host()->Clear();
        w.Route(order);
    }

    Lines Logs() { return StripPrefix(w.Host()->Logs()); }
    // The decision's own lines: between "ParseOrderInfo" and the "RollOver End" line.
    Lines DecisionLines() {
        // The text compared is 15 characters long, three trailing blanks included, because the
        // order's record text follows on the same line. The "ParseOrderInfo" line itself is left
        // out of the result. Without that line the result is empty, and without an end line it
        // runs to the last log line.
        Lines logs = Logs(), out;
        auto at = std::find(logs.begin(), logs.end(), L"ParseOrderInfo");
        if (at == logs.end()) return out;
        for (++at; at != logs.end() && at->compare(0, 15, L"RollOver End   ") != 0; ++at) out.push_back(*at);
        return out;
    }
    // Compares whole lines, not parts of them, so every number in the expected line counts.
    bool Logged(const std::wstring& line) {
        Lines logs = Logs();
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    std::vector<std::wstring> CommandTopics() {
        std::vector<std::wstring> topics;
        for (const HostCall& c : w.Host()->Commands()) topics.push_back(c.topic);
        return topics;
    }
    // Waits for n new order texts (a timer sends them) and gives every one sent.
    std::vector<std::wstring> NewOrders(size_t n) {
        // Waits at most 5000 ms and then returns what there is, so callers must check the size
        // before they index. With n 0 the condition holds from the start. The result covers all
        // texts since the last Route, not the newest n: after NewOrders(1), a wait for one more
        // text has to ask for 2.
        w.Host()->WaitFor(
            [&](const std::vector<HostCall>& calls) {
                return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const HostCall& c) {
                           return c.id == hostsink::kSendCommand && c.topic == hosttopic::kNewOrder;
                       })) >= n;
            },
            5000);
        std::vector<std::wstring> texts;
        for (const HostCall& c : w.Host()->Commands(hosttopic::kNewOrder)) texts.push_back(c.text);
        return texts;
    }
    // The record's text form, as the pipeline logs it.
    std::wstring RecordText(IUnknown* record) {
        // The text shows the record as it is at the moment of the call. To compare it with the
        // "RollOver End" line, take it before routing if the code is changed after that line is
        // written, as with 6 becoming 1, and after routing if the decision has rewritten the
        // order. If no data object comes back for the cookie the text is empty.
        std::wstring text;
        std::unique_ptr<CBaseData> d = CBaseData::FromGitCookie(w.CookieOf(record), nullptr);
        if (!d) return text;
        Variant v = d->GetData(recordstore::kQueryText, Variant::I4(recordstore::kTextRecord).Get());
        if (v.IsText()) text = v.AsText();
        return text;
    }

    TradingWorld w;
};

// A position record of the account with these quantities; every working field present.
IMVDataRecord* AddPosition(Desk& d, const std::wstring& symbol, long sumLong, long ydLong, long sumShort = 0,
                           long ydShort = 0) {
    // The totals include the previous day's part: 9 with 3 of the previous day means 6 of today.
    // No LevelKey lists are written, so a list that holds an entry afterwards got it from the
    // order under test.
    return d.w.AddPosition(kAccount, RecordFields()
                                         .Text(L"Symbol", symbol)
                                         .I4(L"SumLongQty", sumLong)
                                         .I4(L"YdLongQty", ydLong)
                                         .I4(L"SumShortQty", sumShort)
                                         .I4(L"YdShortQty", ydShort)
                                         .I4(L"CloseWorkingBuyOrders", 0)
                                         .I4(L"CloseWorkingSellOrders", 0));
}

// ---------------------------------------------------------------------------------------
// The gates: whose order the decision changes, which orders only enter the ledger.

const long kAbsent = -1;  // an order field the row leaves out

// A gate row. The default is a sell of 3 on SHFE with code 1, "DontTransPosition" 0, order type 1 and
// no "Synthetic", that is not decided, claims nothing and keeps its code.
struct GateCase {
    explicit GateCase(const wchar_t* n) : name(n) {}
    // The setters that begin with "Expect" fill in what is checked after routing; the others shape
    // the account and the order.
    GateCase& Setup(const AccountSetup& s) { return Set(*this, &GateCase::setup, s); }
    GateCase& Symbol(const wchar_t* s) { return Set(*this, &GateCase::symbol, s); }
    GateCase& PositionEffect(long code) { return Set(*this, &GateCase::positionEffect, code); }
    GateCase& DontTransPosition(long v) { return Set(*this, &GateCase::dontTransPosition, v); }
    GateCase& OrderType(long v) { return Set(*this, &GateCase::orderType, v); }
    GateCase& Synthetic(long v) { return Set(*this, &GateCase::synthetic, v); }
    GateCase& ExpectDecided() { return Set(*this, &GateCase::decided, true); }
    GateCase& ExpectSellList(const wchar_t* list) { return Set(*this, &GateCase::sellList, list); }
    GateCase& ExpectPositionEffect(long code) { return Set(*this, &GateCase::finalEffect, code); }

    const wchar_t* name;
    AccountSetup setup;
    const wchar_t* symbol = L"cu2409.F.SHFE";
    long positionEffect = 1;
    long dontTransPosition = 0;
    long orderType = 1;
    long synthetic = kAbsent;
    // Being decided does not mean being changed. The row for code 1 on an SSE option loads the
    // positions, yet expects no claim and no new code.
    bool decided = false;             // the position records were loaded
    const wchar_t* sellList = L"";    // the position's total sell list afterwards
    // An optional is needed because 0 is a real result, the code for opening, and so cannot stand
    // for "unchanged".
    std::optional<long> finalEffect;  // "PositionEffect" once the host is told to go on; unset: unchanged
};

// The general permission stays at "1", so these rows differ from the default account in the
// exchange list alone.
AccountSetup List(const wchar_t* closeToday) {
    AccountSetup s;
    s.closeTodayExchange = closeToday;
    return s;
}
// The adapter matters together with the order type: with order type 3 and no "Synthetic" a close
// left alone is kept out of the ledger, while order type 1, or order type 3 with "Synthetic" 1, is
// entered.
AccountSetup Ctp() {
    AccountSetup s;
    s.adapter = L"CTP";
    return s;
}
// The general permission is off and two exchanges are named. The rows then expect code 4 to be
// decided on DCE but not on CZCE, which is not in the list, and code 5 to be decided on CZCE all
// the same.
AccountSetup ExgOnly() {
    AccountSetup s;
    s.transAutoPosition = L"0";
    s.transAutoPositionExg = L"SHFE,DCE";
    return s;
}

TEST(DecisionGates, OnlyTheDecisionsOrdersChangeAndLeftAloneClosesEnterTheLedger) {
    const wchar_t* stock = L"600000.S.SSE";
    const wchar_t* cffex = L"IF2409.F.CFFEX";
    const wchar_t* czce = L"SR409.F.CZCE";
    // Every row sells 3 against a long of 10 that is all of today. With an empty list, code 1 on
    // SHFE therefore becomes 2 and claims "L1:3". Code 5 on CZCE is decided too, but there is
    // nothing of the previous day to close, so it becomes 0 and claims nothing. Orders left alone
    // load no positions, yet those with code 1, 12 or 13 still enter the sell list, unless the
    // adapter and order type keep them out; those with 0, 4, 5 or 6 do not.
    const GateCase cases[] = {
        GateCase(L"stock kind").Symbol(stock),
        GateCase(L"stock kind left alone").Symbol(stock).DontTransPosition(1).ExpectSellList(L"L1:3"),
        GateCase(L"left alone, open").PositionEffect(0).DontTransPosition(1),
        GateCase(L"left alone, 4").PositionEffect(4).DontTransPosition(1),
        GateCase(L"left alone, 5").PositionEffect(5).DontTransPosition(1),
        GateCase(L"left alone, 6 becomes 1").PositionEffect(6).DontTransPosition(1).ExpectPositionEffect(1),
        GateCase(L"left alone, 1").DontTransPosition(1).ExpectSellList(L"L1:3"),
        GateCase(L"left alone, 12").PositionEffect(12).DontTransPosition(1).ExpectSellList(L"L1:3"),
        GateCase(L"left alone, 13").PositionEffect(13).DontTransPosition(1).ExpectSellList(L"L1:3"),
        GateCase(L"left alone, CTP order type 3").Setup(Ctp()).DontTransPosition(1).OrderType(3),
        GateCase(L"left alone, CTP order type 3, synthetic")
            .Setup(Ctp())
            .DontTransPosition(1)
            .OrderType(3)
            .Synthetic(1)
            .ExpectSellList(L"L1:3"),
        GateCase(L"left alone, CTP order type 1").Setup(Ctp()).DontTransPosition(1).ExpectSellList(L"L1:3"),
        GateCase(L"empty list, 1 on CFFEX").Symbol(cffex),
        GateCase(L"empty list, 1 on SHFE").ExpectDecided().ExpectSellList(L"L1:3").ExpectPositionEffect(2),
        GateCase(L"empty list, 1 on SSE")
            .Symbol(L"10004.O.SSE.P.2409")
            .DontTransPosition(kAbsent)
            .ExpectDecided(),
        GateCase(L"list CFFEX, 4 on SHFE").Setup(List(L"CFFEX")).PositionEffect(4),
        GateCase(L"list CFFEX, 1 on SHFE").Setup(List(L"CFFEX")),
        GateCase(L"list CFFEX, 1 on CFFEX")
            .Setup(List(L"CFFEX"))
            .Symbol(cffex)
            .ExpectDecided()
            .ExpectSellList(L"L1:3")
            .ExpectPositionEffect(2),
        GateCase(L"exchange permission, 4 on DCE")
            .Setup(ExgOnly())
            .Symbol(L"m2409.F.DCE")
            .PositionEffect(4)
            .ExpectDecided()
            .ExpectSellList(L"L1:3")
            .ExpectPositionEffect(1),
        GateCase(L"exchange permission, 4 on CZCE").Setup(ExgOnly()).Symbol(czce).PositionEffect(4),
        GateCase(L"exchange permission, 5 on CZCE")
            .Setup(ExgOnly())
            .Symbol(czce)
            .PositionEffect(5)
            .ExpectDecided()
            .ExpectPositionEffect(0),
    };
    for (const GateCase& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Dll, k.setup);
        IMVDataRecord* position = AddPosition(d, k.symbol, 10, 0);
        RecordFields f;
        Desk::BaseOrder(f, k.symbol, L"S", k.positionEffect, 3);
        f.I4(L"OrderType", k.orderType);
        // A negative row value leaves the field out of the record altogether, so that a row can
        // tell an absent field from one that holds 0.
        if (k.dontTransPosition >= 0) f.I4(L"DontTransPosition", k.dontTransPosition);
        if (k.synthetic >= 0) f.I4(L"Synthetic", k.synthetic);
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        // Whether the order was decided is read from the log line written when the position
        // records are loaded. It names one record and no missing data, since each row adds a
        // single position.
        EXPECT_EQ(d.Logged(L"Position Account=A1, RecCount=1, NoDataCount=0"), k.decided) << Join(d.Logs());
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), k.sellList);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.finalEffect.value_or(k.positionEffect));
        // The whole list of commands is compared. The order goes back to the host once, whether
        // decided or not, and no key request or child order comes with it.
        EXPECT_EQ(d.CommandTopics(), std::vector<std::wstring>{hosttopic::kChasePrice});
        d.w.Finish();
    }
}

TEST(DecisionGates, AnAccountWithoutPositionsOpensAndAnUnknownAccountIsPlacedAsItIs) {
    {
        SCOPED_TRACE("no position collection");
        // No position is added here, so the account has no collection at all. That is a different
        // road from a collection without a fitting record: it has a log line of its own, and the
        // whole sell of 3 becomes an opening order.
        Desk d;
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, L"cu2409.F.SHFE", L"S", 1, 3));
        d.Route(order);
        EXPECT_EQ(d.DecisionLines(), Lines{L"No MorvexPosition : PositionEffect = 0"});
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 0);
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), 3);
        std::vector<HostCall> cmds = d.w.Host()->Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].topic, hosttopic::kChasePrice);
        EXPECT_EQ(cmds[0].text, L"");
        d.w.Finish();
    }
    {
        SCOPED_TRACE("unknown account");
        Desk d;
        // The long of 10 would be enough to close the sell of 3. The code 4 that remains therefore
        // shows that the broker "B9", for which no account was added, kept the order out of the
        // decision.
        AddPosition(d, L"cu2409.F.SHFE", 10, 0);
        RecordFields f;
        Desk::BaseOrder(f, L"cu2409.F.SHFE", L"S", 4, 3).Text(L"BrokerID", L"B9");
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        EXPECT_EQ(d.DecisionLines(), Lines{});
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 4);
        std::vector<HostCall> cmds = d.w.Host()->Commands();
        ASSERT_EQ(cmds.size(), 1u);
        // An order of an unknown account is answered with the place-order command, where orders of
        // a known account get the chase-price command with an empty text.
        EXPECT_EQ(cmds[0].topic, hosttopic::kPlaceNewOrder);
        EXPECT_EQ(cmds[0].a, hostcommand::kPlaceNewOrder.a);
        EXPECT_EQ(cmds[0].b, hostcommand::kPlaceNewOrder.b);
        EXPECT_EQ(cmds[0].text, hostcommand::kPlaceNewOrderText);
        EXPECT_EQ(cmds[0].valueType, VT_I4);
        // The cookie travels as a signed 32-bit value, so it is cast back to DWORD before it is
        // compared with the unsigned cookie from the store.
        EXPECT_EQ(static_cast<DWORD>(cmds[0].valueI4), d.w.CookieOf(order));
        d.w.Finish();
    }
}

TEST(DecisionGates, ADelayTransKeyHoldsTheOrderOpenBeforeAnyGate) {
    // By default the account's order with a "DelayTransKey" and "DontTransPosition" 0, held open.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& BrokerID(const wchar_t* id) { return Set(*this, &Case::broker, id); }
        Case& DelayTransKey(const wchar_t* key) { return Set(*this, &Case::delayTransKey, key); }
        Case& DontTransPosition(long v) { return Set(*this, &Case::dontTransPosition, v); }
        Case& ExpectKept(size_t n) { return Set(*this, &Case::kept, n); }

        const wchar_t* name;
        const wchar_t* broker = kBroker;
        const wchar_t* delayTransKey = L"D1";
        long dontTransPosition = 0;
        size_t kept = 1;
    };
    // The first two rows are orders that the decision leaves alone, one for its broker and one for
    // its "DontTransPosition". Both still expect one record kept open, which shows that the key is
    // handled ahead of those checks. The last row has an empty key and expects none.
    const Case cases[] = {
        Case(L"unknown account").BrokerID(L"B9"),
        Case(L"left alone").DontTransPosition(1),
        Case(L"no key").DelayTransKey(L"").DontTransPosition(1).ExpectKept(0),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Linked);
        // The probe is given the component object itself, which is why this test loads the
        // component linked instead of taking the default load.
        ComponentProbe c(d.w.Object());
        RecordFields f;
        Desk::BaseOrder(f, L"cu2409.F.SHFE", L"S", 4, 3)
            .Text(L"BrokerID", k.broker)
            .Text(L"DelayTransKey", k.delayTransKey)
            .I4(L"DontTransPosition", k.dontTransPosition);
        d.Route(d.w.NewRecord(f));
        EXPECT_EQ(c.Delayed().KeptCount(), k.kept);
        d.w.Finish();
    }
}

TEST(DecisionGates, AQuantityThatIsNotPositiveLeavesTheOrderAsItIs) {
    // By default a sell with code 4 on SHFE; every row says its quantity.
    struct Case {
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        // The value 1 is a marker, not a quantity: the loop leaves "OrderQty" out when it finds
        // it. A row with a real quantity of 1 would need another marker.
        Case& WithoutOrderQty() { return Set(*this, &Case::qty, 1L); }
        Case& ExpectShown(const wchar_t* text) { return Set(*this, &Case::shown, text); }

        const wchar_t* symbol = L"cu2409.F.SHFE";
        long positionEffect = 4;
        long qty = 1;  // 1: field absent
        const wchar_t* shown = L"";
    };
    // The shown text is the quantity as the component reads it. A missing field reads as
    // -2147483648, the smallest 32-bit value, and so falls under the same "not positive" rule as 0
    // and -5. The rows cover codes 4, 5 and 6 on two exchanges, as the rule holds before the codes
    // go different ways.
    const Case cases[] = {
        Case().OrderQty(0).ExpectShown(L"0"),
        Case().PositionEffect(6).OrderQty(-5).ExpectShown(L"-5"),
        Case().Symbol(L"m2409.F.DCE").WithoutOrderQty().ExpectShown(L"-2147483648"),
        Case().Symbol(L"m2409.F.DCE").PositionEffect(5).OrderQty(0).ExpectShown(L"0"),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::wstring(k.symbol) + L" " + k.shown);
        Desk d;
        IMVDataRecord* position = AddPosition(d, k.symbol, 9, 3);
        RecordFields f;
        // The fields are written one by one here because BaseOrder takes a quantity, and one of
        // the rows needs an order without any.
        f.Text(L"LevelKey", L"L1")
            .Text(L"BrokerID", kBroker)
            .Text(L"Account", kAccount)
            .Text(L"Symbol", k.symbol)
            .Text(L"Side", L"S")
            .I4(L"PositionEffect", k.positionEffect);
        if (k.qty != 1) f.I4(L"OrderQty", k.qty);
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        Lines lines = d.DecisionLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), L"LevelKey=L1, OrderQty=" + std::wstring(k.shown) +
                                    L" not positive: position effect unchanged");
        // A 6 left as it is still becomes 1 on its way back to the host.
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.positionEffect == 6 ? 1 : k.positionEffect);
        // The minimum is written as a subtraction because 2147483648 does not fit a 32-bit long,
        // so it cannot be written as a negated long literal. It is also what Long returns for the
        // field that the third row leaves out.
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.qty == 1 ? -2147483647L - 1 : k.qty);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), L"");
        EXPECT_FALSE(d.Logged(L"Have new Order! arNewOrders = 1, arNewOrderInfo = 1"));
        // No key request means that the order was turned back before any child was prepared,
        // although the position of 9 had quantity to close.
        EXPECT_TRUE(d.w.Host()->Commands(hosttopic::kGetUniKey).empty());
        d.w.Finish();
    }
}

// ---------------------------------------------------------------------------------------
// The choice of the position record and its snapshot.

TEST(DecisionPosition, TheFirstRecordOfTheSymbolWithQuantityFreeToCloseIsChosen) {
    Desk d;
    // A record of another symbol comes first. It counts in RecCount=3 but gets no line of its own.
    AddPosition(d, L"y2409.F.DCE", 50, 0);
    // A long of 5 with 5 already working leaves nothing free, so this record has the right symbol
    // and must still be passed over.
    IMVDataRecord* claimed = d.w.AddPosition(
        kAccount,
        RecordFields().Text(L"Symbol", L"m2409.F.DCE").I4(L"SumLongQty", 5).I4(L"CloseWorkingSellOrders", 5));
    IMVDataRecord* free = AddPosition(d, L"m2409.F.DCE", 8, 0);
    RecordFields f;
    IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 4, 3));
    d.Route(order);
    // The index in "Position(1)" starts at 0, so it names the second of the three records, the one
    // with nothing free. The sell of 3 then fits the 8 of the third record: its working total and
    // its working today part go from 0 to 3, and the code becomes 1, not 2 as on SHFE. The list is
    // compared whole, so one more or one fewer log line fails the test.
    const Lines expected = {
        L"Position Account=A1, RecCount=3, NoDataCount=0",
        L"Position(1) Account=A1, SymbolID=m2409.F.DCE, OrdSide=2, OpenQty=5, CloseWorkingOrders=5, "
        L"CombLongPosition=0, CombShortPosition=0",
        L"LevelKey=L1, OpenQty=8, YdPosition=0, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
        L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=0",
        L"AddCloseWorking : W =>  !! WT =>  !! WY =>  !! WC => ",
        L"LevelKey=L1, OpenQty=8, YdPosition=0, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
        L"CloseYWorkingOrders=0, CloseCoveredWorking=0",
        L"IsCovered : TdPosition=8, CoveredPosition=0 ,CloseCoveredWorking=0",
        L"UpdatePositionWorkingX LevelKey=L1, SymbolID=m2409.F.DCE, OpenQty=8, YdPosition=0, "
        L"CloseWorkingOrders=3, CloseTWorkingOrders=3, CloseYWorkingOrders=0",
        L"UpdatePositionWorkingX : W => L1:3 !! WT => L1:3 !! WY =>  ",
        L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)",
    };
    EXPECT_EQ(d.DecisionLines(), expected);
    EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 1);
    EXPECT_EQ(d.w.Long(order, L"OrderQty"), 3);
    // The claim lands on the record chosen, not on the first record of the symbol.
    EXPECT_EQ(d.w.Text(claimed, L"LevelKeyCloseWorkingSellOrders"), L"");
    EXPECT_EQ(d.w.Text(free, L"LevelKeyCloseWorkingSellOrders"), L"L1:3");
    d.w.Finish();
}

TEST(DecisionPosition, WorkingQuantitiesCombinationsAndCancelCloseWorkingShapeTheSnapshot) {
    // By default a buy on DCE against a short of 3 with nothing working, no combination and an empty
    // list, without "CancelCloseWorking".
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& CancelCloseWorking(long v) { return Set(*this, &Case::cancelCloseWorking, v); }
        Case& CloseWorkingBuyOrders(long n) { return Set(*this, &Case::working, n); }
        Case& CombShortPosition(long n) { return Set(*this, &Case::comb, n); }
        Case& LevelKeyCloseWorkingBuyOrders(const wchar_t* l) { return Set(*this, &Case::list, l); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& ExpectLines(const Lines& l) { return Set(*this, &Case::lines, l); }
        Case& ExpectOrderQty(long q) { return Set(*this, &Case::finalQty, q); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::finalEffect, code); }

        const wchar_t* name;
        const wchar_t* symbol = L"m2409.F.DCE";
        long cancelCloseWorking = 0;
        // The working quantity kept as a number, as opposed to the list below, which holds it by
        // key. Both count against what can be closed, as the rows show.
        long working = 0;           // "CloseWorkingBuyOrders"
        long comb = 0;              // "CombShortPosition"
        const wchar_t* list = L"";  // "LevelKeyCloseWorkingBuyOrders"
        long qty = 0;
        Lines lines;  // in this order among the decision's lines
        long finalQty = 0, finalEffect = 0;
    };
    // All rows buy against a short of 3. With cancel the working 7 is taken as 0, so the record is
    // chosen and the buy of 2 closes. Without it 7 exceeds 3, the record is passed over and the
    // buy opens. In the third row the field leaves 2 free and the record is chosen, but the list
    // adds 2 to the 1, making 3, so nothing is left and the buy opens. For the SSE option 3 less 1
    // in combination cuts the buy of 8 to 2; for the future it is cut to 3.
    const Case cases[] = {
        Case(L"cancel: a fully claimed record becomes choosable")
            .CancelCloseWorking(1)
            .CloseWorkingBuyOrders(7)
            .LevelKeyCloseWorkingBuyOrders(L"X:2")
            .OrderQty(2)
            .ExpectLines(
                {L"LevelKey=L1, OpenQty=3, YdPosition=0, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
                 L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=0",
                 L"AddCloseWorking : W => X:2 !! WT =>  !! WY =>  !! WC => ",
                 L"LevelKey=L1, OpenQty=3, YdPosition=0, CloseWorkingOrders=2, CloseTWorkingOrders=0, "
                 L"CloseYWorkingOrders=0, CloseCoveredWorking=0",
                 L"IsCovered : TdPosition=3, CoveredPosition=0 ,CloseCoveredWorking=0",
                 L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)"})
            .ExpectOrderQty(2)
            .ExpectPositionEffect(1),
        Case(L"no cancel: the claimed record is passed over")
            .CloseWorkingBuyOrders(7)
            .LevelKeyCloseWorkingBuyOrders(L"X:2")
            .OrderQty(2)
            .ExpectLines(
                {L"Position(0) Account=A1, SymbolID=m2409.F.DCE, OrdSide=1, OpenQty=3, CloseWorkingOrders=7, "
                 L"CombLongPosition=0, CombShortPosition=0",
                 L"LevelKey=L1, RollOver PositionEffect = 0 (3-1)"})
            .ExpectOrderQty(2)
            .ExpectPositionEffect(0),
        Case(L"the list's sum claims what the field leaves free")
            .CloseWorkingBuyOrders(1)
            .LevelKeyCloseWorkingBuyOrders(L"X:2")
            .OrderQty(2)
            .ExpectLines(
                {L"AddCloseWorking : W => X:2 !! WT =>  !! WY =>  !! WC => ",
                 L"LevelKey=L1, OpenQty=3, YdPosition=0, CloseWorkingOrders=3, CloseTWorkingOrders=0, "
                 L"CloseYWorkingOrders=0, CloseCoveredWorking=0",
                 L"LevelKey=L1, RollOver PositionEffect = 0 (2-3)"})
            .ExpectOrderQty(2)
            .ExpectPositionEffect(0),
        Case(L"SSE option: combinations are not free")
            .Symbol(L"10004.O.SSE.P.2409")
            .CombShortPosition(1)
            .OrderQty(8)
            .ExpectLines(
                {L"LevelKey=L1, OpenQty=2, YdPosition=0, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
                 L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=1",
                 L"IsCovered : TdPosition=2, CoveredPosition=0 ,CloseCoveredWorking=0"})
            .ExpectOrderQty(2)
            .ExpectPositionEffect(1),
        Case(L"futures: combinations stay free")
            .CombShortPosition(1)
            .OrderQty(8)
            .ExpectLines(
                {L"LevelKey=L1, OpenQty=3, YdPosition=0, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
                 L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=1"})
            .ExpectOrderQty(3)
            .ExpectPositionEffect(1),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d;
        // The record is built by hand because the AddPosition helper sets neither a combination
        // quantity nor a list.
        d.w.AddPosition(kAccount, RecordFields()
                                      .Text(L"Symbol", k.symbol)
                                      .I4(L"SumShortQty", 3)
                                      .I4(L"CloseWorkingBuyOrders", k.working)
                                      .I4(L"CombShortPosition", k.comb)
                                      .Text(L"LevelKeyCloseWorkingBuyOrders", k.list));
        RecordFields f;
        Desk::BaseOrder(f, k.symbol, L"B", 4, k.qty).I4(L"CancelCloseWorking", k.cancelCloseWorking);
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        // Other lines may stand between the wanted ones, so a row lists just the lines its case is
        // about. The decision's lines are printed when the order is not met.
        EXPECT_TRUE(InOrder(d.DecisionLines(), k.lines)) << Join(d.DecisionLines());
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.finalQty);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.finalEffect);
        d.w.Finish();
    }
}

TEST(DecisionPosition, WithoutAChosenRecordTheRequestCodeDecides) {
    // By default a sell on DCE that the record of another symbol leaves without a chosen record.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& Side(const wchar_t* s) { return Set(*this, &Case::side, s); }
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& ExpectLinesAfter(const Lines& l) { return Set(*this, &Case::after, l); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::finalEffect, code); }

        const wchar_t* name;
        const wchar_t* symbol = L"m2409.F.DCE";
        const wchar_t* side = L"S";
        long positionEffect = 0;
        Lines after;  // the decision's lines after the "Position Account" line
        long finalEffect = 0;
    };
    // With nothing to close against, 4 and 5 become 0 and open the full 3, while 6 becomes 1 and 1
    // stays. In the last row the symbol does match and both sides hold 10, but a lower-case "b" is
    // read as side 0, for which the open quantity is 0. So the record is passed over and the order
    // opens.
    const Case cases[] = {
        Case(L"4 opens")
            .PositionEffect(4)
            .ExpectLinesAfter({L"LevelKey=L1, RollOver PositionEffect = 0 (3-1)"})
            .ExpectPositionEffect(0),
        Case(L"5 opens")
            .PositionEffect(5)
            .ExpectLinesAfter({L"LevelKey=L1, RollOver PositionEffect = 0 (3-3)"})
            .ExpectPositionEffect(0),
        Case(L"6 closes without a line").PositionEffect(6).ExpectPositionEffect(1),
        Case(L"1 is left as it is").Symbol(L"10004.O.SSE.P.2409").PositionEffect(1).ExpectPositionEffect(1),
        Case(L"a lower-case side closes nothing")
            .Symbol(L"y2409.F.DCE")
            .Side(L"b")
            .PositionEffect(4)
            .ExpectLinesAfter({L"Position(0) Account=A1, SymbolID=y2409.F.DCE, OrdSide=0, OpenQty=0, "
                               L"CloseWorkingOrders=0, CombLongPosition=0, CombShortPosition=0",
                               L"LevelKey=L1, RollOver PositionEffect = 0 (3-1)"})
            .ExpectPositionEffect(0),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d;
        AddPosition(d, L"y2409.F.DCE", 10, 0, 10, 0);  // the only record: another symbol but for "b"
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, k.symbol, k.side, k.positionEffect, 3));
        d.Route(order);
        // The load line comes first in every row, and the row adds the rest. For 6 and for 1
        // nothing follows, so a new line on those roads would fail here.
        Lines expected = {L"Position Account=A1, RecCount=1, NoDataCount=0"};
        expected.insert(expected.end(), k.after.begin(), k.after.end());
        EXPECT_EQ(d.DecisionLines(), expected);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.finalEffect);
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), 3);
        EXPECT_TRUE(d.w.Host()->Commands(hosttopic::kGetUniKey).empty());
        d.w.Finish();
    }
}

TEST(DecisionPosition, EntriesThatNeverComeAreCountedAndTheRestDecides) {
    Desk d;
    AddPosition(d, L"y2409.F.DCE", 10, 0);
    AddPosition(d, L"m2409.F.DCE", 10, 0);
    // Index 0 is the y2409 record, added first. The m2409 record that the order needs stays
    // readable, so the expected line has one record read and one without data.
    d.w.Store()->SetFetchFailures(d.w.Collection(kAccount), 0, -1);
    RecordFields f;
    IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 6, 3));
    d.Route(order);
    EXPECT_TRUE(d.Logged(L"Position Account=A1, RecCount=1, NoDataCount=1")) << Join(d.Logs());
    EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 1);
    d.w.Finish();
}

// ---------------------------------------------------------------------------------------
// The pipeline: its lines, its answer to the host, the 6 written back as 1.

TEST(DecisionPipeline, AStaleCookieEndsWithALineThatNamesIt) {
    Desk d;
    // Finish fails the test on any failed store call unless it was declared. The lookup of an
    // unregistered cookie is such a failure, so it has to be announced here.
    d.w.ExpectStoreFailures(StoreCall::GitLookup, "the host hands over a cookie nobody registered");
    IMVDataRecord* order = d.w.NewRecord(RecordFields().Text(L"LevelKey", L"L1"));
    DWORD cookie = d.w.CookieOf(order);
    // Desk::Route is of no use in this test, as it takes the cookie from a real record. Its two
    // clearing steps are therefore repeated by hand before the notification is sent.
    d.w.Store()->Flush();
    d.w.Host()->Clear();
    // Flipping some bits with a constant that is not zero always gives a value different from the
    // order's own cookie, while that order stays registered.
    const DWORD stale = cookie ^ 0x5a5a0000u;
    d.w.Session().NotifyCookie(hosttopic::kTransferPosition, static_cast<long>(stale));
    // The log ends with the line that names the cookie: there is no "RollOver End" line, and as
    // checked below no command goes back to the host. The cookie is widened from its unsigned
    // form, so it prints as a positive number.
    EXPECT_EQ(d.Logs(), (Lines{L"ParseOrderInfo", Format(L"ParseOrderInfo : no order record for cookie %I64d",
                                                         static_cast<int64_t>(stale))}));
    EXPECT_TRUE(d.w.Host()->Commands().empty());
    d.w.Finish();
}

TEST(DecisionPipeline, OrdersTheDecisionLeavesGoOnWithTheirCodeAndA6Becomes1) {
    // By default the account's order, answered with the chase-price command and an empty text.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& BrokerID(const wchar_t* id) { return Set(*this, &Case::broker, id); }
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& ExpectTopic(const wchar_t* t) { return Set(*this, &Case::topic, t); }
        Case& ExpectText(const wchar_t* t) { return Set(*this, &Case::text, t); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::finalEffect, code); }

        const wchar_t* name;
        const wchar_t* broker = kBroker;
        long positionEffect = 0;
        const wchar_t* topic = hosttopic::kChasePrice;
        const wchar_t* text = L"";
        long finalEffect = 0;
    };
    // The 6 turns into 1 on both roads out of the decision, the chase-price answer and the
    // place-order answer. The rows with 5 and 16 show that other codes pass through as they came.
    const Case cases[] = {
        Case(L"left alone with 6").PositionEffect(6).ExpectPositionEffect(1),
        Case(L"left alone with 5").PositionEffect(5).ExpectPositionEffect(5),
        Case(L"left alone with 16").PositionEffect(16).ExpectPositionEffect(16),
        Case(L"unknown account with 6")
            .BrokerID(L"B9")
            .PositionEffect(6)
            .ExpectTopic(hosttopic::kPlaceNewOrder)
            .ExpectText(hostcommand::kPlaceNewOrderText)
            .ExpectPositionEffect(1),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d;
        AddPosition(d, L"cu2409.F.SHFE", 10, 0);
        RecordFields f;
        Desk::BaseOrder(f, L"cu2409.F.SHFE", L"S", k.positionEffect, 3)
            .I4(L"DontTransPosition", 1)
            .Text(L"BrokerID", k.broker);
        IMVDataRecord* order = d.w.NewRecord(f);
        // Taken before routing on purpose. The "RollOver End" line still shows the order with its
        // old code, and the change from 6 to 1 comes after it, so a text taken later would not
        // match for those rows.
        std::wstring before = d.RecordText(order);
        d.Route(order);
        // No position line stands between the first and the second line: these orders go through
        // without a look at the positions, although the account holds a long of 10.
        const Lines expected = {L"ParseOrderInfo", L"RollOver End   " + before, L"RollOver Unlock Done!"};
        EXPECT_EQ(d.Logs(), expected);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.finalEffect);
        std::vector<HostCall> cmds = d.w.Host()->Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].topic, k.topic);
        EXPECT_EQ(cmds[0].text, k.text);
        EXPECT_EQ(cmds[0].valueType, VT_I4);
        EXPECT_EQ(static_cast<DWORD>(cmds[0].valueI4), d.w.CookieOf(order));
        d.w.Finish();
    }
}

// A T4 split on SHFE: 6 today on the order, 3 of the previous day and 1 to open as children.
TEST(DecisionPipeline, ATodayYesterdayOpenSplitReachesTheHostAsTheRewriteAndTwoNewOrders) {
    Desk d;
    // A long of 9 with 3 of the previous day has 6 of today. The sell of 10 is thus split into 6
    // that close today's part, 3 that close the previous day's and 1 that opens.
    IMVDataRecord* position = AddPosition(d, L"cu2409.F.SHFE", 9, 3);
    RecordFields f;
    Desk::BaseOrder(f, L"cu2409.F.SHFE", L"S", 4, 10).Text(L"Strategy", L"ST").Text(L"UserKey1", L"u1");
    IMVDataRecord* order = d.w.NewRecord(f);
    d.Route(order);
    // The children come from a timer after the order has been answered, so they must be waited
    // for. The previous-day child comes first and the open child second, which the indexes below
    // rely on.
    std::vector<std::wstring> texts = d.NewOrders(2);
    ASSERT_EQ(texts.size(), 2u);

    // The order itself closes today's part.
    EXPECT_EQ(d.w.Long(order, L"OrderQty"), 6);
    // "LeavesQty" and "SendQty" are rewritten together with "OrderQty". BaseOrder passes a
    // quantity of 10, and all three have to end at 6 for the order to close just today's part.
    EXPECT_EQ(d.w.Long(order, L"LeavesQty"), 6);
    EXPECT_EQ(d.w.Long(order, L"SendQty"), 6);
    EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 2);

    // Both children, every pair of their texts.
    const std::wstring generated = PairOf(texts[0], L"DelayTransKey");
    EXPECT_TRUE(IsGeneratedKey(generated, L"K", 1)) << generated;
    const std::wstring head =
        L"TYPE=F,BROKERID=B1,ACCOUNT=A1,SYMBOL=cu2409.F.SHFE,SYMBOLA=,SYMBOLB=,SIDE=S,SIDE1=,SIDE2=,SPREAD="
        L"0,";
    const std::wstring prices = std::wstring(L"PRICE=35000,STOPPRICE=") + kMinI64 + L",TOUCHPRICE=" + kMinI64;
    const std::wstring tail =
        L",ORDERTYPE=1,POSITIONEFFECT=%d,ORIPOSITIONEFFECT=4,TIMEINFORCE=0,STRATEGY=ST,USERKEY1=u1,USERKEY2=,"
        L"USERKEY3=,CHASEPRICE=,SPTREPORDID=,ExtCommands=,TransPositionKey=%s,DontTransPosition=1,"
        L"OriLevelKey=L1,DelayTransKey=%s";
    // The children differ in quantity, code, host key and DelayTransKey: 3, code 3, U1 and the
    // generated key for the first, 1, code 0, U2 and an empty value for the second. Both keep
    // ORIPOSITIONEFFECT=4, the code asked for, and name the order in OriLevelKey.
    EXPECT_EQ(texts[0], head + L"QTY=3," + prices + Format(tail.c_str(), 3, L"U1", generated));
    EXPECT_EQ(texts[1], head + L"QTY=1," + prices + Format(tail.c_str(), 0, L"U2", L""));

    // The ledger holds today's part under the order's key and the previous day's under the child's.
    EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), L"L1:6|U1:3");
    EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseTWorkingSellOrders"), L"L1:6");
    EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseYWorkingSellOrders"), L"U1:3");

    // The order of the lines shows the order of the work. Both claims are in the ledger before the
    // children are logged, the order is already rewritten when "RollOver End" prints it, and the
    // texts go out after the unlock, once the timer runs. The record text is taken after routing
    // here because the line holds the rewritten order.
    const Lines expected = {
        L"ParseOrderInfo",
        L"Position Account=A1, RecCount=1, NoDataCount=0",
        L"LevelKey=L1, OpenQty=9, YdPosition=3, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
        L"CloseYWorkingOrders=0, CombLongPosition=0, CombShortPosition=0",
        L"AddCloseWorking : W =>  !! WT =>  !! WY =>  !! WC => ",
        L"LevelKey=L1, OpenQty=9, YdPosition=3, CloseWorkingOrders=0, CloseTWorkingOrders=0, "
        L"CloseYWorkingOrders=0, CloseCoveredWorking=0",
        L"UpdatePositionWorking LevelKey=L1, SymbolID=cu2409.F.SHFE, OpenQty=9, YdPosition=3, "
        L"CloseWorkingOrders=6, CloseTWorkingOrders=6, CloseYWorkingOrders=0",
        L"UpdatePositionWorking : W => L1:6 !! WT => L1:6 !! WY =>  ",
        L"UpdatePositionWorking LevelKey=U1, SymbolID=cu2409.F.SHFE, OpenQty=9, YdPosition=3, "
        L"CloseWorkingOrders=9, CloseTWorkingOrders=0, CloseYWorkingOrders=3",
        L"UpdatePositionWorking : W => L1:6|U1:3 !! WT =>  !! WY => U1:3 ",
        L"CTP NewOrder(1):3",
        L"CTP NewOrder(0):1",
        L"RollOver End   " + d.RecordText(order),
        L"Have new Order! arNewOrders = 2, arNewOrderInfo = 2",
        L"RollOver Unlock Done!",
        L"SetTimer Send = 2",
        L"[Trans Position Send new order] " + texts[0],
        L"[Trans Position Send new order] " + texts[1],
    };
    EXPECT_EQ(d.Logs(), expected);

    // Two keys asked inside the decision, the order's answer, then the children from the timer.
    const std::vector<std::wstring> topics = {hosttopic::kGetUniKey, hosttopic::kGetUniKey,
                                              hosttopic::kChasePrice, hosttopic::kNewOrder,
                                              hosttopic::kNewOrder};
    EXPECT_EQ(d.CommandTopics(), topics);
    HostCall chase = d.w.Host()->Commands(hosttopic::kChasePrice)[0];
    EXPECT_EQ(chase.text, L"");
    EXPECT_EQ(static_cast<DWORD>(chase.valueI4), d.w.CookieOf(order));
    d.w.Finish();
}

// ---------------------------------------------------------------------------------------
// Child orders: kinds, keys, codes, ledger entries.

// A child order's text as a table expects it: QTY, POSITIONEFFECT, TransPositionKey, and whether
// its DelayTransKey is one the component made. By default an open child keyed U1, with no
// DelayTransKey.
struct Child {
    // The quantity has no default because each child must state it. The other members describe the
    // commonest child, one that opens under the first host key.
    explicit Child(long q) : qty(q) {}
    Child& PositionEffect(long code) { return Set(*this, &Child::effect, code); }
    Child& TransPositionKey(const wchar_t* key) { return Set(*this, &Child::transKey, key); }
    Child& WithoutTransPositionKey() { return Set(*this, &Child::transKey, L"<absent>"); }
    Child& GeneratedDelayTransKey() { return Set(*this, &Child::generatedKey, true); }

    long qty;
    long effect = 0;
    const wchar_t* transKey = L"U1";  // "<absent>": no key was asked for
    bool generatedKey = false;
};

TEST(DecisionChildren, EachKindCarriesItsQuantityCodeAndKey) {
    // By default a sell with code 4 on SHFE against a long with nothing working, on an account whose
    // ledger takes the order, that makes no child and claims nothing.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Name(const wchar_t* n) { return Set(*this, &Case::name, n); }
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& SumLongQty(long n) { return Set(*this, &Case::open, n); }
        Case& YdLongQty(long n) { return Set(*this, &Case::yd, n); }
        Case& CloseWorkingSellOrders(long n) { return Set(*this, &Case::working, n); }
        Case& CloseYWorkingSellOrders(long n) { return Set(*this, &Case::ydWorking, n); }
        Case& CtpOrderType3() { return Set(*this, &Case::ctpOrderType3, true); }
        Case& ExpectOrderQty(long q) { return Set(*this, &Case::orderQty, q); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::orderEffect, code); }
        Case& ExpectChildren(std::vector<Child> c) { return Set(*this, &Case::children, std::move(c)); }
        Case& ExpectTotalList(const wchar_t* l) { return Set(*this, &Case::total, l); }
        Case& ExpectTodayList(const wchar_t* l) { return Set(*this, &Case::today, l); }
        Case& ExpectYesterdayList(const wchar_t* l) { return Set(*this, &Case::yesterday, l); }
        // Clears just the three ledger expectations, so that a copied row keeps its split, its
        // keys and its log line.
        Case& ExpectNoLedger() { return ExpectTotalList(L"").ExpectTodayList(L"").ExpectYesterdayList(L""); }
        Case& ExpectLine(const wchar_t* l) { return Set(*this, &Case::line, l); }

        const wchar_t* name;
        const wchar_t* symbol = L"cu2409.F.SHFE";
        long positionEffect = 4, qty = 0;
        long open = 0, yd = 0, working = 0, ydWorking = 0;  // the sell side
        long orderQty = 0, orderEffect = 0;
        std::vector<Child> children;
        const wchar_t *total = L"", *today = L"", *yesterday = L"";  // the sell lists
        const wchar_t* line = L"";                                   // among the decision's lines
        bool ctpOrderType3 = false;  // an order type the adapter keeps out of the ledger
    };
    // A long of 10 with 4 of the previous day has 6 of today. The sell of 8 keeps 6 on the order
    // with code 2, and a child closes the other 2 with code 3. The request code is 1, and the
    // child then carries no generated DelayTransKey, unlike the previous-day child of a code 4
    // order on SHFE.
    const Case ine = Case(L"previous-day child on INE")
                         .Symbol(L"sc2409.F.INE")
                         .PositionEffect(1)
                         .OrderQty(8)
                         .SumLongQty(10)
                         .YdLongQty(4)
                         .ExpectOrderQty(6)
                         .ExpectPositionEffect(2)
                         .ExpectChildren({Child(2).PositionEffect(3)})
                         .ExpectTotalList(L"L1:6|U1:2")
                         .ExpectTodayList(L"L1:6")
                         .ExpectYesterdayList(L"U1:2")
                         .ExpectLine(L"Position Account=A1, RecCount=1, NoDataCount=0");
    // Of the long of 10, 2 are already working, so 8 can be closed and 4 open. On DCE one order
    // with code 1 closes both days' parts; the ledger alone divides its 8 into 5 of today and 3 of
    // the previous day.
    const Case dce = Case(L"plain close and an open child on DCE")
                         .Symbol(L"m2409.F.DCE")
                         .OrderQty(12)
                         .SumLongQty(10)
                         .YdLongQty(3)
                         .CloseWorkingSellOrders(2)
                         .ExpectOrderQty(8)
                         .ExpectPositionEffect(1)
                         .ExpectChildren({Child(4)})
                         .ExpectTotalList(L"L1:8")
                         .ExpectTodayList(L"L1:5")
                         .ExpectYesterdayList(L"L1:3")
                         .ExpectLine(L"LevelKey=L1, RollOver PositionEffect = 1 (2-1)");
    // In the code 5 row the previous day holds 5 with 1 working, so 4 close with code 3 and the
    // other 2 become a child that asks for no host key. In the next row all of the long of 2 is of
    // the previous day, so the order takes that part itself and a child opens 3. The two order
    // type 3 rows are copies of the named rows above: the split and the keys stay the same, and
    // the lists stay empty.
    const Case cases[] = {
        ine,
        Case(L"NewOrder(5) child on SHFE asks no key")
            .PositionEffect(5)
            .OrderQty(6)
            .SumLongQty(8)
            .YdLongQty(5)
            .CloseWorkingSellOrders(1)
            .CloseYWorkingSellOrders(1)
            .ExpectOrderQty(4)
            .ExpectPositionEffect(3)
            .ExpectChildren({Child(2).WithoutTransPositionKey()})
            .ExpectTotalList(L"L1:4")
            .ExpectYesterdayList(L"L1:4")
            .ExpectLine(L"CTP NewOrder(5):2"),
        Case(L"previous-day part first, then an open child")
            .OrderQty(5)
            .SumLongQty(2)
            .YdLongQty(2)
            .ExpectOrderQty(2)
            .ExpectPositionEffect(3)
            .ExpectChildren({Child(3)})
            .ExpectTotalList(L"L1:2")
            .ExpectYesterdayList(L"L1:2")
            .ExpectLine(L"CTP NewOrder(0):3"),
        dce,
        Case(dce).Name(L"the same on a CTP account, order type 3").CtpOrderType3().ExpectNoLedger(),
        Case(ine).Name(L"previous-day child on INE, CTP order type 3").CtpOrderType3().ExpectNoLedger(),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Dll, k.ctpOrderType3 ? Ctp() : AccountSetup());
        IMVDataRecord* position = d.w.AddPosition(kAccount, RecordFields()
                                                                .Text(L"Symbol", k.symbol)
                                                                .I4(L"SumLongQty", k.open)
                                                                .I4(L"YdLongQty", k.yd)
                                                                .I4(L"CloseWorkingSellOrders", k.working)
                                                                .I4(L"CloseYWorkingSellOrders", k.ydWorking));
        RecordFields f;
        Desk::BaseOrder(f, k.symbol, L"S", k.positionEffect, k.qty);
        IMVDataRecord* order = d.w.NewRecord(f);
        if (k.ctpOrderType3) d.w.Set(order, RecordFields().I4(L"OrderType", 3));
        d.Route(order);
        std::vector<std::wstring> texts = d.NewOrders(k.children.size());
        ASSERT_EQ(texts.size(), k.children.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(PairOf(texts[i], L"QTY"), std::to_wstring(k.children[i].qty));
            EXPECT_EQ(PairOf(texts[i], L"POSITIONEFFECT"), std::to_wstring(k.children[i].effect));
            // The child tells the code that the order first asked for, not its own, which the line
            // above checks.
            EXPECT_EQ(PairOf(texts[i], L"ORIPOSITIONEFFECT"), std::to_wstring(k.positionEffect));
            EXPECT_EQ(PairOf(texts[i], L"TransPositionKey"), k.children[i].transKey);
            EXPECT_EQ(PairOf(texts[i], L"DelayTransKey"), L"");
            // As the gate rows show, an order with "DontTransPosition" 1 is left with its code.
            // Children need it so that they are not split again if they are routed.
            EXPECT_EQ(PairOf(texts[i], L"DontTransPosition"), L"1");
            EXPECT_EQ(PairOf(texts[i], L"OriLevelKey"), L"L1");
        }
        size_t keysAsked = 0;
        // Adds 1 for each child that has a key. A child marked "<absent>" must not have caused a
        // request, so the number of requests is compared with this count and not with the number
        // of children.
        for (const Child& c : k.children) keysAsked += std::wstring(c.transKey) != L"<absent>";
        EXPECT_EQ(d.w.Host()->Commands(hosttopic::kGetUniKey).size(), keysAsked);
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.orderQty);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.orderEffect);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), k.total);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseTWorkingSellOrders"), k.today);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseYWorkingSellOrders"), k.yesterday);
        Lines lines = d.DecisionLines();
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), k.line) != lines.end()) << Join(lines);
        d.w.Finish();
    }
}

// A LevelKey that a list would not read back as itself leaves the order as it came, on the
// decision's road and on the close-working check's; the position stays free for the next order.
TEST(DecisionKeys, AnOrderWhoseKeyCannotKeyAListIsLeftAsItCame) {
    struct Case {
        const wchar_t* key;
        bool checked;  // "DontTransPosition" 1: the close-working check's road
    };
    std::vector<Case> cases;
    // In a list ":" parts a key from its quantity and "|" parts the entries. A key such as
    // "L1|Z:99" would thus read back as more than one entry, and "" or ":5" leaves no key in front
    // of the quantity. Five keys on two roads give ten rows.
    for (const wchar_t* key : {L"L1|Z:99", L"L1:Z:99", L"", L":5", L"L1|"})
        for (bool checked : {false, true}) cases.push_back({key, checked});
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << ToUtf8(k.key) << (k.checked ? " checked" : " decided"));
        Desk d;
        IMVDataRecord* position = AddPosition(d, L"m2409.F.DCE", 6, 0);
        RecordFields f;
        // The checked road needs code 1, since an order left alone with code 4 does not enter the
        // ledger at all and its key would not matter.
        Desk::BaseOrder(f, L"m2409.F.DCE", L"S", k.checked ? 1 : 4, 3).Text(L"LevelKey", k.key);
        if (k.checked) f.I4(L"DontTransPosition", 1);
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        Lines lines = d.DecisionLines();
        const std::wstring line =
            Format(L"LevelKey=%s cannot key a working list: position effect unchanged", std::wstring(k.key));
        // The refusal is the one line of the decision. There is no position line before it, so the
        // key is turned down before the positions are loaded.
        EXPECT_EQ(lines, Lines{line});
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), 3);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.checked ? 1 : 4);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), L"");
        EXPECT_EQ(d.CommandTopics(), Lines{hosttopic::kChasePrice});
        // The next sell of 5 finds all 6 free.
        RecordFields next;
        // This order has the usable key "L1" from BaseOrder. Had the refused sell of 3 been
        // counted anywhere, 3 of the 6 would be left and this sell of 5 would be cut to 3.
        IMVDataRecord* second = d.w.NewRecord(Desk::BaseOrder(next, L"m2409.F.DCE", L"S", 4, 5));
        d.Route(second);
        EXPECT_EQ(d.w.Long(second, L"OrderQty"), 5);
        EXPECT_EQ(d.w.Long(second, L"PositionEffect"), 1);
        d.w.Finish();
    }
}

// A code-6 close that fits what is free is claimed, so the next order does not close the same
// position again; one beyond what is free claims nothing, as there is nothing to claim against.
TEST(DecisionN6, ACloseThatFitsIsClaimedAgainstTheNextOrder) {
    // By default the code-6 sell claims nothing and the code-4 sell of 4 afterwards makes no child.
    struct Case {
        explicit Case(const char* w) : what(w) {}
        Case& FirstOrderQty(long q) { return Set(*this, &Case::first, q); }
        Case& ExpectSellList(const wchar_t* l) { return Set(*this, &Case::listed, l); }
        Case& ExpectSecondPositionEffect(long code) { return Set(*this, &Case::secondEffect, code); }
        Case& ExpectSecondOrderQty(long q) { return Set(*this, &Case::secondQty, q); }
        Case& ExpectOpenChildren(size_t n) { return Set(*this, &Case::children, n); }

        const char* what;
        long first = 0;                        // the code-6 sell
        const wchar_t* listed = L"";           // the sell total list after it
        long secondEffect = 0, secondQty = 0;  // the code-4 sell of 4 afterwards
        size_t children = 0;                   // its open child for the rest
    };
    // The position is a long of 5 with 2 of the previous day. A first sell of 3 leaves 2, so the
    // second closes 2 and a child opens 2. A first sell of 5 leaves nothing, so the second opens
    // all 4 itself and needs no child. A first sell of 7 does not fit: it goes out with code 1 and
    // its full quantity but claims nothing, and the second closes its 4 against the whole 5.
    const Case cases[] = {
        Case("fits: claimed")
            .FirstOrderQty(3)
            .ExpectSellList(L"L1:3")
            .ExpectSecondPositionEffect(1)
            .ExpectSecondOrderQty(2)
            .ExpectOpenChildren(1),
        Case("exactly what is free: claimed, the next order opens")
            .FirstOrderQty(5)
            .ExpectSellList(L"L1:5")
            .ExpectSecondPositionEffect(0)
            .ExpectSecondOrderQty(4),
        Case("beyond what is free: code 1, nothing claimed")
            .FirstOrderQty(7)
            .ExpectSecondPositionEffect(1)
            .ExpectSecondOrderQty(4),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Desk d;
        IMVDataRecord* position = AddPosition(d, L"m2409.F.DCE", 5, 2);
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 6, k.first));
        d.Route(order);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 1);
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.first);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingSellOrders"), k.listed);
        RecordFields g;
        // The second order needs a key of its own, because the ledger holds claims by key and "L1"
        // may already stand in the list.
        Desk::BaseOrder(g, L"m2409.F.DCE", L"S", 4, 4).Text(L"LevelKey", L"L2");
        IMVDataRecord* second = d.w.NewRecord(g);
        d.Route(second);
        EXPECT_EQ(d.w.Long(second, L"PositionEffect"), k.secondEffect);
        EXPECT_EQ(d.w.Long(second, L"OrderQty"), k.secondQty);
        EXPECT_EQ(d.NewOrders(k.children).size(), k.children);
        d.w.Finish();
    }
}

// An order is routed all or nothing: when one of its children cannot be made, the order is
// left as it came, none of its elements stays in a list, no command but key requests reached
// the host, and one line says why.
TEST(DecisionChildren, AnOrderWhoseChildCannotBeMadeIsLeftAsItCame) {
    // By default the today, previous-day and open split of a sell of 10 on SHFE against a long of 9
    // with 3 of the previous day, with inline keys starting "U" and no delay.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& SumLongQty(long n) { return Set(*this, &Case::open, n); }
        Case& YdLongQty(long n) { return Set(*this, &Case::yd, n); }
        Case& Strategy(const wchar_t* s) { return Set(*this, &Case::strategy, s); }
        Case& UniKeyStart(const wchar_t* k) { return Set(*this, &Case::keys, k); }
        Case& HostGivesNoKey() { return Set(*this, &Case::mode, UniKeyMode::None); }
        Case& DelayTransPosition(long ms) { return Set(*this, &Case::delay, ms); }
        Case& ExpectKeysAsked(size_t n) { return Set(*this, &Case::keysAsked, n); }
        Case& ExpectReason(const wchar_t* r) { return Set(*this, &Case::reason, r); }

        const wchar_t* name;
        const wchar_t* symbol = L"cu2409.F.SHFE";
        long positionEffect = 4, qty = 10, open = 9, yd = 3;
        const wchar_t* strategy = L"";  // the order's "Strategy"
        const wchar_t* keys = L"U";     // the start of the host's unique keys
        UniKeyMode mode = UniKeyMode::Inline;
        long delay = 0;  // "DelayTransPosition"
        size_t keysAsked = 0;
        const wchar_t* reason = L"";
    };
    // The order's own text is refused before any key is asked for.
    auto textRefused = [](const wchar_t* name) {
        return Case(name).Strategy(L"a,b").ExpectKeysAsked(0).ExpectReason(L"Strategy holds a separator");
    };
    // The refused-text rows ask the host for no key. The key rows ask for one and stop at it, even
    // where the split would need two. The host puts its count after the start text, so "U:" gives
    // "U:1", which has a list separator in it, and "U," gives "U,1", which would break the command
    // text. The delayed row makes sure that no timer entry is left behind either.
    const Case cases[] = {
        textRefused(L"today, previous day and open on SHFE, the order's text refused"),
        textRefused(L"previous day and NewOrder(5) on SHFE, the order's text refused")
            .PositionEffect(5)
            .OrderQty(6)
            .SumLongQty(8)
            .YdLongQty(4),
        textRefused(L"previous-day child on INE, the order's text refused")
            .Symbol(L"sc2409.F.INE")
            .PositionEffect(1)
            .OrderQty(8)
            .SumLongQty(10)
            .YdLongQty(4),
        Case(L"a key that cannot key a list")
            .UniKeyStart(L"U:")
            .ExpectKeysAsked(1)
            .ExpectReason(L"unique key \"U:1\" refused"),
        Case(L"a key that the command text refuses")
            .UniKeyStart(L"U|")
            .ExpectKeysAsked(1)
            .ExpectReason(L"unique key \"U|1\" refused"),
        Case(L"a key with a comma")
            .UniKeyStart(L"U,")
            .ExpectKeysAsked(1)
            .ExpectReason(L"unique key \"U,1\" refused"),
        Case(L"a delayed open child on DCE whose key is refused")
            .Symbol(L"m2409.F.DCE")
            .OrderQty(8)
            .SumLongQty(5)
            .YdLongQty(0)
            .UniKeyStart(L"U,")
            .DelayTransPosition(60000)
            .ExpectKeysAsked(1)
            .ExpectReason(L"unique key \"U,1\" refused"),
        Case(L"no key from the host").HostGivesNoKey().ExpectKeysAsked(1).ExpectReason(L"no unique key"),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Linked);
        ComponentProbe c(d.w.Object());
        // The wait is cut short for the row in which the host gives no key, which would otherwise
        // hold up the test. The log line checked further down names the same 100 ms, so both must
        // change together.
        c.UniKeyWaitMs() = 100;
        d.w.Host()->SetUniKeyMode(k.mode, 20, k.keys);
        IMVDataRecord* position = AddPosition(d, k.symbol, k.open, k.yd);
        RecordFields f;
        Desk::BaseOrder(f, k.symbol, L"S", k.positionEffect, k.qty).Text(L"Strategy", k.strategy);
        if (k.delay) f.I4(L"DelayTransPosition", k.delay);
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);
        Lines logs = d.Logs();
        const std::wstring line =
            Format(L"LevelKey=L1, child order not made (%s): order left unchanged", std::wstring(k.reason));
        // Counted rather than searched for, so that a second report of the same failure would show
        // up.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), line), 1) << Join(logs);
        EXPECT_EQ(k.mode == UniKeyMode::None,
                  d.Logged(L"LevelKey=L1, no unique key from the host within 100 ms"));
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.qty);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.positionEffect);
        // An empty text means that the field was not written at all. In a split that succeeds both
        // fields carry the order's new quantity, so this catches an order rewritten only in part.
        EXPECT_EQ(d.w.Text(order, L"LeavesQty"), L"");
        EXPECT_EQ(d.w.Text(order, L"SendQty"), L"");
        // The today part is the order's own and needs no child, yet its claim must be gone as well
        // when a child fails.
        for (const wchar_t* list : {L"LevelKeyCloseWorkingSellOrders", L"LevelKeyCloseTWorkingSellOrders",
                                    L"LevelKeyCloseYWorkingSellOrders"})
            EXPECT_EQ(d.w.Text(position, list), L"") << list;
        EXPECT_EQ(c.Delayed().QueuedNewOrders(), 0u);
        EXPECT_EQ(c.Delayed().DelayEntries(), 0u);
        EXPECT_FALSE(d.Logged(L"SetTimer Send = 1"));
        Lines topics = d.CommandTopics();
        // Builds the expected commands: as many key requests as the row says, then the chase-price
        // answer. The order still goes back to the host, just with its quantity and code
        // unchanged.
        Lines expected(k.keysAsked, hosttopic::kGetUniKey);
        expected.push_back(hosttopic::kChasePrice);
        EXPECT_EQ(topics, expected);
        d.w.Host()->SetUniKeyMode(UniKeyMode::Inline);
        d.w.Finish();
    }
}

TEST(DecisionChildren, GeneratedKeysCarryTheStartTextAndTheSequence) {
    Desk d(Load::Linked);
    ComponentProbe c(d.w.Object());
    AddPosition(d, L"cu2409.F.SHFE", 9, 3);
    AddPosition(d, L"cu2410.F.SHFE", 9, 3);
    // The sequence holds the number for the next key. It starts at 1, each of the two splits below
    // draws one key, and so it must stand at 3 after them.
    EXPECT_EQ(c.KeySeq(), 1);
    std::vector<std::wstring> keys;
    for (const wchar_t* symbol : {L"cu2409.F.SHFE", L"cu2410.F.SHFE"}) {
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, symbol, L"S", 4, 10));
        d.Route(order);
        std::vector<std::wstring> texts = d.NewOrders(2);
        ASSERT_EQ(texts.size(), 2u);
        keys.push_back(PairOf(texts[0], L"DelayTransKey"));
    }
    EXPECT_TRUE(IsGeneratedKey(keys[0], L"K", 1)) << keys[0];
    EXPECT_TRUE(IsGeneratedKey(keys[1], L"K", 2)) << keys[1];
    // Nine characters are the one-letter start text "K" and the eight-digit tag. Both keys come
    // from the same component, so they may differ only in the sequence that follows.
    EXPECT_EQ(keys[0].substr(0, 9), keys[1].substr(0, 9));  // one tag per instance
    EXPECT_EQ(c.KeySeq(), 3);
    // An order that makes no NewOrder(1) or covered child draws no key.
    AddPosition(d, L"m2409.F.DCE", 10, 0);
    RecordFields f;
    // A sell of 12 against 10 on DCE makes one open child for the rest of 2. Such a child has an
    // empty DelayTransKey, so the sequence must not move.
    d.Route(d.w.NewRecord(Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 4, 12)));
    d.NewOrders(1);
    EXPECT_EQ(c.KeySeq(), 3);
    d.w.Finish();
}

TEST(DecisionChildren, AGroupedOpenChildIsAnnouncedToTheGroupManager) {
    // By default "GroupType" 2 with a "GroupID": announced.
    struct Case {
        Case& GroupType(long t) { return Set(*this, &Case::groupType, t); }
        Case& GroupID(const wchar_t* id) { return Set(*this, &Case::groupID, id); }
        Case& ExpectNotAnnounced() { return Set(*this, &Case::announced, false); }

        long groupType = 2;
        const wchar_t* groupID = L"G7";
        bool announced = true;
    };
    // The group manager hears of the child when the group type is 2 and the group has an id. Each
    // of the other two rows takes away one of these conditions.
    const Case cases[] = {
        Case(),
        Case().GroupType(1).ExpectNotAnnounced(),
        Case().GroupID(L"").ExpectNotAnnounced(),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.groupType) + " " + (k.groupID[0] ? "with id" : "without id"));
        Desk d;
        AddPosition(d, L"m2409.F.DCE", 10, 0);
        RecordFields f;
        // The position of 10 leaves 2 of the sell of 12 to open, and that open child is the one to
        // be announced.
        Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 4, 12)
            .I4(L"GroupType", k.groupType)
            .Text(L"GroupID", k.groupID)
            .I4(L"GroupMaster", 1)
            .Text(L"GroupPrefix", L"P-");
        d.Route(d.w.NewRecord(f));
        std::vector<std::wstring> texts = d.NewOrders(1);
        ASSERT_EQ(texts.size(), 1u);
        std::vector<HostCall> oto = d.w.Host()->Commands(hosttopic::kOtoManager);
        ASSERT_EQ(oto.size(), k.announced ? 1u : 0u);
        const std::wstring groupKeys = L",GROUPTYPE=2,GROUPID=G7,GROUPMASTER=1,ClientModifyNew=1";
        if (k.announced) {
            EXPECT_EQ(oto[0].text, hostcommand::kOtoManagerText);
            EXPECT_EQ(oto[0].valueType, VT_BSTR);
            // The text joins the child's host key and the group id. The prefix "P-" set on the
            // order is missing here, while a delayed child is announced with it, as the delay test
            // shows.
            EXPECT_EQ(oto[0].valueText, L"U1;G7");  // the child carries no "GroupPrefix"
            // The group keys in the optional part and once more after DelayTransKey.
            const std::wstring end = L",TransPositionKey=U1,DontTransPosition=1,OriLevelKey=L1" + groupKeys +
                                     L",DelayTransKey=" + groupKeys;
            // Compares the end of the text. The smaller of the two lengths keeps the start of
            // substr from going below zero, so a text that is too short fails the comparison
            // instead of throwing.
            EXPECT_EQ(texts[0].substr(texts[0].size() - std::min(texts[0].size(), end.size())), end);
        } else {
            // Without an announcement the group keys are left out of the child's text altogether,
            // not written with empty values.
            EXPECT_EQ(texts[0].find(L"GROUPTYPE"), std::wstring::npos);
        }
        d.w.Finish();
    }
}

TEST(DecisionChildren, ADelayedOpenChildWaitsForItsTimerAndThePendingKeys) {
    // By default a sell on SHFE against a long with nothing of the previous day, with no NewOrder(1)
    // child before the held open child.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Symbol(const wchar_t* s) { return Set(*this, &Case::symbol, s); }
        Case& SumLongQty(long n) { return Set(*this, &Case::open, n); }
        Case& YdLongQty(long n) { return Set(*this, &Case::yd, n); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& DelayTimerIDBefore(long id) { return Set(*this, &Case::timerBefore, id); }
        Case& ExpectTimerID(long id) { return Set(*this, &Case::timerID, id); }
        Case& ExpectNewOrder1ChildFirst() { return Set(*this, &Case::withGeneratedKey, true); }
        Case& ExpectHeldQty(long q) { return Set(*this, &Case::heldQty, q); }

        const wchar_t* name;
        const wchar_t* symbol = L"cu2409.F.SHFE";
        long open = 0, yd = 0, qty = 0;
        long timerBefore = 0, timerID = 0;
        bool withGeneratedKey = false;  // a NewOrder(1) child came first
        long heldQty = 0;
    };
    // In the first row 9 with 3 of the previous day splits a sell of 10 into 6 on the order, 3 in
    // a child sent at once and 1 held back. In the second row a sell of 12 against 10 holds back
    // 2. Timer ids count up by one, 6100 to 6101, and after 8000 start again at 6001.
    const Case cases[] = {
        Case(L"after a NewOrder(1) child")
            .SumLongQty(9)
            .YdLongQty(3)
            .OrderQty(10)
            .DelayTimerIDBefore(6100)
            .ExpectTimerID(6101)
            .ExpectNewOrder1ChildFirst()
            .ExpectHeldQty(1),
        Case(L"alone, timer IDs wrap")
            .Symbol(L"m2409.F.DCE")
            .SumLongQty(10)
            .OrderQty(12)
            .DelayTimerIDBefore(8000)
            .ExpectTimerID(6001)
            .ExpectHeldQty(2),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Linked);
        ComponentProbe c(d.w.Object());
        // Sets the last timer id used, so that the next one is known and the wrap can be tested
        // without starting thousands of timers. It must be done before the order is routed.
        c.Delayed().DelayTimerID() = k.timerBefore;
        AddPosition(d, k.symbol, k.open, k.yd);
        RecordFields f;
        Desk::BaseOrder(f, k.symbol, L"S", 4, k.qty)
            .I4(L"DelayTransPosition", 150)
            .I4(L"GroupType", 2)
            .Text(L"GroupID", L"G7")
            .Text(L"GroupPrefix", L"P-");
        IMVDataRecord* order = d.w.NewRecord(f);
        d.Route(order);

        const std::wstring timerLine = Format(L"DelayTransPosition TimerID:%ld", k.timerID);
        // The number of children that do not wait: 1 for the previous-day child, else 0. It
        // decides below which log lines appear, how many texts to wait for and which host key the
        // held child has.
        const size_t immediate = k.withGeneratedKey ? 1 : 0;
        Lines tail = {timerLine};
        // The count of new orders leaves the held child out. When it is the only child, neither
        // this line nor the one about the send timer is written.
        if (immediate) tail.push_back(L"Have new Order! arNewOrders = 1, arNewOrderInfo = 1");
        tail.push_back(L"RollOver Unlock Done!");
        if (immediate) tail.push_back(L"SetTimer Send = 1");
        EXPECT_TRUE(InOrder(d.Logs(), tail)) << Join(d.Logs());
        EXPECT_EQ(d.Logged(L"Have new Order! arNewOrders = 1, arNewOrderInfo = 1"), k.withGeneratedKey);

        // The delayed child's group is announced at once, with the order's own prefix.
        std::vector<HostCall> oto = d.w.Host()->Commands(hosttopic::kOtoManager);
        ASSERT_EQ(oto.size(), 1u);
        // The previous-day child takes the first host key, so the held child is U2 after it and U1
        // when alone. The group is written as prefix and id together, "P-G7".
        EXPECT_EQ(oto[0].valueText, (immediate ? L"U2" : L"U1") + std::wstring(L";P-G7"));
        // Read before NewOrders waits, because the delay of 150 ms may run out during that wait,
        // and the held entry is gone once its timer has fired.
        std::vector<std::wstring> pending = c.Delayed().PendingKeys(L"L1");
        std::vector<std::wstring> immediateTexts = d.NewOrders(immediate);
        ASSERT_EQ(immediateTexts.size(), immediate);
        if (k.withGeneratedKey) {
            const std::wstring generated = PairOf(immediateTexts[0], L"DelayTransKey");
            // The held child waits for the order itself and for the child sent before it. That
            // child is known by its generated key, which must lead back to "L1". The wanted keys
            // are sorted because the generated one starts with "K" and so comes before "L1".
            std::vector<std::wstring> want = {L"L1", generated};
            std::sort(want.begin(), want.end());
            EXPECT_EQ(pending, want);
            EXPECT_EQ(c.Delayed().DelayTransKeyTarget(generated), L"L1");
        } else {
            EXPECT_EQ(pending, std::vector<std::wstring>{L"L1"});
            EXPECT_EQ(c.KeySeq(), 1);
        }

        // The held text goes out when its timer fires, in the delayed form.
        std::vector<std::wstring> texts = d.NewOrders(immediate + 1);
        ASSERT_EQ(texts.size(), immediate + 1);
        const std::wstring& held = texts.back();
        const std::wstring key = immediate ? L"U2" : L"U1";
        // The delayed form ends with the group keys, written once, and has no DelayTransKey behind
        // them, unlike the form sent at once. GROUPMASTER is 0 because this order does not set
        // "GroupMaster".
        const std::wstring end = L",TransPositionKey=" + key +
                                 L",DontTransPosition=1,OriLevelKey=L1,GROUPTYPE=2,GROUPID=G7,GROUPMASTER=0,"
                                 L"ClientModifyNew=1";
        EXPECT_EQ(held.substr(held.size() - std::min(held.size(), end.size())), end);
        EXPECT_EQ(PairOf(held, L"QTY"), std::to_wstring(k.heldQty)) << held;
        EXPECT_EQ(PairOf(held, L"POSITIONEFFECT"), L"0");
        EXPECT_TRUE(d.Logged(Format(L"OnTimer. ID=%d, strLevelKey=L1.", k.timerID)));
        EXPECT_EQ(c.Delayed().DelayEntries(), 0u);
        d.w.Finish();
    }
}

// ---------------------------------------------------------------------------------------
// Covered calls: a buy closes the uncovered part with 1, the covered part with 11.

TEST(DecisionCovered, ABuyOfSseCallsClosesUncoveredFirstThenCovered) {
    // By default a buy against a short of 10 with 6 covered, that makes no child, claims nothing
    // and holds no record open.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& PositionEffect(long code) { return Set(*this, &Case::positionEffect, code); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& Covered(long n) { return Set(*this, &Case::covered, n); }
        Case& ExpectOrderQty(long q) { return Set(*this, &Case::orderQty, q); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::orderEffect, code); }
        Case& ExpectLine(const wchar_t* l) { return Set(*this, &Case::line, l); }
        Case& ExpectChildren(std::vector<Child> c) { return Set(*this, &Case::children, std::move(c)); }
        Case& ExpectTotalList(const wchar_t* l) { return Set(*this, &Case::total, l); }
        Case& ExpectTodayList(const wchar_t* l) { return Set(*this, &Case::today, l); }
        Case& ExpectCoveredList(const wchar_t* l) { return Set(*this, &Case::coveredList, l); }
        Case& ExpectKept(size_t n) { return Set(*this, &Case::kept, n); }

        const wchar_t* name;
        long positionEffect = 0, qty = 0, covered = 6;
        long orderQty = 0, orderEffect = 0;
        const wchar_t* line = L"";
        std::vector<Child> children;
        const wchar_t *total = L"", *today = L"", *coveredList = L"";  // the buy lists
        size_t kept = 0;  // records held open: the order's when a rest opens, each covered child's
    };
    // A short of 10 with 6 covered has 4 uncovered. A buy of 12 with code 4 closes 4 with code 1,
    // a child closes 6 with code 11 and another opens 2. A buy of 7 with code 6 closes 4 and
    // leaves 3 to a covered child. With 12 covered, more than the position, nothing is uncovered,
    // so the order itself takes code 11 for its 5 and needs no child. Buys of 4 and 3 stay within
    // the uncovered part and claim as plain closes.
    const Case cases[] = {
        Case(L"code 4 beyond the position")
            .PositionEffect(4)
            .OrderQty(12)
            .ExpectOrderQty(4)
            .ExpectPositionEffect(1)
            .ExpectLine(L"LevelKey=L1, RollOver PositionEffect = 1 (2-2),   Covered=6")
            .ExpectChildren(
                {Child(6).PositionEffect(11).GeneratedDelayTransKey(), Child(2).TransPositionKey(L"U2")})
            .ExpectTotalList(L"L1:4|U1:6")
            .ExpectTodayList(L"L1:4")
            .ExpectCoveredList(L"U1:6")
            .ExpectKept(2),
        Case(L"code 6 into the covered part")
            .PositionEffect(6)
            .OrderQty(7)
            .ExpectOrderQty(4)
            .ExpectPositionEffect(1)
            .ExpectLine(L"LevelKey=L1, RollOver PositionEffect = 1 (0-1),   Covered=3")
            .ExpectChildren({Child(3).PositionEffect(11).GeneratedDelayTransKey()})
            .ExpectTotalList(L"L1:4|U1:3")
            .ExpectTodayList(L"L1:4")
            .ExpectCoveredList(L"U1:3")
            .ExpectKept(1),
        Case(L"code 6 wholly covered")
            .PositionEffect(6)
            .OrderQty(5)
            .Covered(12)
            .ExpectOrderQty(5)
            .ExpectPositionEffect(11)
            .ExpectLine(L"LevelKey=L1, RollOver PositionEffect = 11 (0-2),   Covered=7")
            .ExpectTotalList(L"L1:5")
            .ExpectCoveredList(L"L1:5"),
        Case(L"code 6 exactly the uncovered part, claimed as a plain close")
            .PositionEffect(6)
            .OrderQty(4)
            .ExpectOrderQty(4)
            .ExpectPositionEffect(1)
            .ExpectLine(L"IsCovered : TdPosition=10, CoveredPosition=6 ,CloseCoveredWorking=0")
            .ExpectTotalList(L"L1:4")
            .ExpectTodayList(L"L1:4"),
        Case(L"code 4 within the uncovered part")
            .PositionEffect(4)
            .OrderQty(3)
            .ExpectOrderQty(3)
            .ExpectPositionEffect(1)
            .ExpectLine(L"LevelKey=L1, RollOver PositionEffect = 1 (2-2),   Covered=0")
            .ExpectTotalList(L"L1:3")
            .ExpectTodayList(L"L1:3"),
    };
    // Same style of symbol as the put used elsewhere, with C in place of P. The covered split
    // belongs to calls, so the symbol must keep it.
    const wchar_t* symbol = L"10004.O.SSE.C.2409";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Linked);
        ComponentProbe c(d.w.Object());
        // "Covered" says how much of the short is covered, and "CloseCoveredWorking" starts at 0,
        // so the row's covered quantity is wholly free to close.
        IMVDataRecord* position = d.w.AddPosition(kAccount, RecordFields()
                                                                .Text(L"Symbol", symbol)
                                                                .I4(L"SumShortQty", 10)
                                                                .I4(L"Covered", k.covered)
                                                                .I4(L"CloseCoveredWorking", 0));
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, symbol, L"B", k.positionEffect, k.qty));
        d.Route(order);
        std::vector<std::wstring> texts = d.NewOrders(k.children.size());
        ASSERT_EQ(texts.size(), k.children.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(PairOf(texts[i], L"QTY"), std::to_wstring(k.children[i].qty));
            EXPECT_EQ(PairOf(texts[i], L"POSITIONEFFECT"), std::to_wstring(k.children[i].effect));
            EXPECT_EQ(PairOf(texts[i], L"TransPositionKey"), k.children[i].transKey);
            std::wstring dtk = PairOf(texts[i], L"DelayTransKey");
            // The sequence is 1 in every row, because each row starts a new component and has at
            // most one covered child to draw a key.
            if (k.children[i].generatedKey)
                EXPECT_TRUE(IsGeneratedKey(dtk, L"K", 1)) << dtk;
            else
                EXPECT_EQ(dtk, L"");
        }
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.orderQty);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.orderEffect);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingBuyOrders"), k.total);
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseTWorkingBuyOrders"), k.today);
        // The covered part has a list of its own. It also counts in the total list but not in the
        // today list, as "L1:4|U1:6" beside "L1:4" shows.
        EXPECT_EQ(d.w.Text(position, L"LevelKeyCloseWorkingCovered"), k.coveredList);
        EXPECT_EQ(c.Delayed().KeptCount(), k.kept);
        Lines lines = d.DecisionLines();
        EXPECT_TRUE(std::find(lines.begin(), lines.end(), k.line) != lines.end()) << Join(lines);
        d.w.Finish();
    }
}

// ---------------------------------------------------------------------------------------
// Spread orders: closed as far as both legs allow, the rest opened.

TEST(DecisionSpread, BothLegsBoundTheCloseAndTheRestOpens) {
    // By default a buy of 4 with both sides "B", leg A a2409 short 5 with an empty buy list, leg B
    // a2501 long 3, both with their working fields; it enters nothing and makes no child.
    struct Case {
        explicit Case(const wchar_t* n) : name(n) {}
        Case& Side(const wchar_t* s) { return Set(*this, &Case::side, s); }
        Case& Side1(const wchar_t* s) { return Set(*this, &Case::side1, s); }
        Case& SymbolB(const wchar_t* s) { return Set(*this, &Case::symbolB, s); }
        Case& LegAShortQty(long n) { return Set(*this, &Case::aOpen, n); }
        Case& LegABuyList(const wchar_t* l) { return Set(*this, &Case::aList, l); }
        Case& LegBLongQty(long n) { return Set(*this, &Case::bOpen, n); }
        Case& OrderQty(long q) { return Set(*this, &Case::qty, q); }
        Case& WithoutWorkingFields() { return Set(*this, &Case::workingFields, false); }
        Case& CtpOrderType3() { return Set(*this, &Case::ctpOrderType3, true); }
        Case& ExpectLine(const wchar_t* l) { return Set(*this, &Case::line, l); }
        Case& ExpectOrderQty(long q) { return Set(*this, &Case::orderQty, q); }
        Case& ExpectPositionEffect(long code) { return Set(*this, &Case::orderEffect, code); }
        Case& ExpectLedger(long q) { return Set(*this, &Case::ledger, q); }
        Case& ExpectOpenChild(long q) { return Set(*this, &Case::child, q); }

        const wchar_t* name;
        const wchar_t *side = L"B", *side1 = L"B", *symbolB = L"a2501.F.DCE";
        long aOpen = 5;
        const wchar_t* aList = L"";
        long bOpen = 3, qty = 4;
        bool workingFields = true;
        const wchar_t* line = L"";
        long orderQty = 0, orderEffect = 0;
        long ledger = 0;             // quantity both legs get; 0: none
        long child = 0;              // quantity of the open child; 0: none
        bool ctpOrderType3 = false;  // keeps other orders out of the ledger, not spreads
    };
    // Nothing closes: the whole buy of 4 opens.
    auto opensAll = [](const wchar_t* name) {
        // As with the refused-text rows, the row leaves the lambda as a copy. Callers then change
        // the one thing that stops the close, while the expected result stays the same.
        return Case(name)
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 0 (4)")
            .ExpectOrderQty(4)
            .ExpectPositionEffect(0);
    };
    // Buying the spread buys leg A, closing its short, and sells leg B, closing its long. With 5
    // and 3 to close, a buy of 4 closes 3 and opens 1. With 7 short and "X:2" in the list, leg A
    // has 5 free, so a buy of 6 closes 5. With the side "x" that list is not counted, and all 6
    // close. The order type 3 that keeps other closes on CTP out of the ledger does not do so for
    // spreads.
    const Case cases[] = {
        Case(L"close 3, open 1")
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 1-2 (3)")
            .ExpectOrderQty(3)
            .ExpectPositionEffect(1)
            .ExpectLedger(3)
            .ExpectOpenChild(1),
        Case(L"close all")
            .OrderQty(3)
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 1-1 (3)")
            .ExpectOrderQty(3)
            .ExpectPositionEffect(1)
            .ExpectLedger(3),
        opensAll(L"leg B has nothing free").LegBLongQty(0),
        opensAll(L"leg B is not held").SymbolB(L"a2505.F.DCE"),
        opensAll(L"leg side 1 is not a leg side").Side1(L"1"),
        opensAll(L"both legs the same symbol").SymbolB(L"a2409.F.DCE"),
        opensAll(L"working fields missing").WithoutWorkingFields(),
        Case(L"leg A's list counts for a buy")
            .LegAShortQty(7)
            .LegABuyList(L"X:2")
            .LegBLongQty(10)
            .OrderQty(6)
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 1-2 (5)")
            .ExpectOrderQty(5)
            .ExpectPositionEffect(1)
            .ExpectLedger(5)
            .ExpectOpenChild(1),
        Case(L"leg A's list does not count without a side")
            .Side(L"x")
            .LegAShortQty(7)
            .LegABuyList(L"X:2")
            .LegBLongQty(10)
            .OrderQty(6)
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 1-1 (6)")
            .ExpectOrderQty(6)
            .ExpectPositionEffect(1)
            .ExpectLedger(6),
        Case(L"CTP order type 3 still enters the ledger")
            .OrderQty(3)
            .CtpOrderType3()
            .ExpectLine(L"LevelKey=L1, Spread RollOver PositionEffect = 1-1 (3)")
            .ExpectOrderQty(3)
            .ExpectPositionEffect(1)
            .ExpectLedger(3),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Desk d(Load::Dll, k.ctpOrderType3 ? Ctp() : AccountSetup());
        auto leg = [&](const wchar_t* symbol, const wchar_t* qtyField, long qty, const wchar_t* list) {
            RecordFields r;
            r.Text(L"Symbol", symbol).I4(qtyField, qty).Text(L"LevelKeyCloseWorkingBuyOrders", list);
            // Both fields are left out together in the row that needs it. That alone makes the
            // whole order open, although the legs have quantity to close.
            if (k.workingFields) r.I4(L"CloseWorkingBuyOrders", 0).I4(L"CloseWorkingSellOrders", 0);
            return d.w.AddPosition(kAccount, r);
        };
        IMVDataRecord* legA = leg(L"a2409.F.DCE", L"SumShortQty", k.aOpen, k.aList);
        IMVDataRecord* legB = leg(L"a2501.F.DCE", L"SumLongQty", k.bOpen, L"");
        RecordFields f;
        Desk::BaseOrder(f, L"a2409&a2501.SP.DCE", k.side, 4, k.qty)
            .Text(L"SymbolA", L"a2409.F.DCE")
            .Text(L"SymbolB", k.symbolB)
            .Text(L"Side1", k.side1)
            .Text(L"Side2", L"S");
        IMVDataRecord* order = d.w.NewRecord(f);
        if (k.ctpOrderType3) d.w.Set(order, RecordFields().I4(L"OrderType", 3));
        d.Route(order);
        std::vector<std::wstring> texts = d.NewOrders(k.child ? 1 : 0);

        // "ProcessSpreadRollOver" must come before the result line, which shows that the order
        // took the spread road and not the one for single symbols.
        EXPECT_TRUE(InOrder(d.DecisionLines(), {L"ProcessSpreadRollOver", k.line}))
            << Join(d.DecisionLines());
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), k.orderQty);
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), k.orderEffect);
        std::wstring entry = k.ledger ? Format(L"L1:%d", k.ledger) : L"";
        std::wstring aList = k.aList;
        // A new claim goes behind what is there: "X:2" and a close of 5 give "X:2|L1:5". Without a
        // claim the old list must stand as it was.
        std::wstring aTotal = aList.empty() ? entry : (entry.empty() ? aList : aList + L"|" + entry);
        EXPECT_EQ(d.w.Text(legA, L"LevelKeyCloseWorkingBuyOrders"), aTotal);
        // Each leg gets the same entry in its total list and in its previous-day list, leg A on
        // the buy side and leg B on the sell side.
        EXPECT_EQ(d.w.Text(legA, L"LevelKeyCloseYWorkingBuyOrders"), entry);
        EXPECT_EQ(d.w.Text(legB, L"LevelKeyCloseWorkingSellOrders"), entry);
        EXPECT_EQ(d.w.Text(legB, L"LevelKeyCloseYWorkingSellOrders"), entry);
        // The open child of a spread asks for no host key, so its text has no TransPositionKey,
        // which is checked below.
        EXPECT_TRUE(d.w.Host()->Commands(hosttopic::kGetUniKey).empty());
        ASSERT_EQ(texts.size(), k.child ? 1u : 0u);
        if (k.child) {
            EXPECT_TRUE(d.Logged(Format(L"Spread RollOver NewOrder : %ld", k.child)));
            const std::wstring& t = texts[0];
            EXPECT_EQ(PairOf(t, L"QTY"), std::to_wstring(k.child));
            EXPECT_EQ(PairOf(t, L"POSITIONEFFECT"), L"0");
            // The child of a spread does not carry the requested code 4 here but the smallest
            // 32-bit value, as which a missing number is written.
            EXPECT_EQ(PairOf(t, L"ORIPOSITIONEFFECT"), L"-2147483648");
            EXPECT_EQ(PairOf(t, L"SYMBOLA"), L"a2409.F.DCE");
            EXPECT_EQ(PairOf(t, L"SYMBOLB"), L"a2501.F.DCE");
            EXPECT_EQ(PairOf(t, L"SIDE1"), L"B");
            EXPECT_EQ(PairOf(t, L"SIDE2"), L"S");
            EXPECT_EQ(PairOf(t, L"TransPositionKey"), L"<absent>");
            const std::wstring end = L",ExtCommands=,DontTransPosition=1,OriLevelKey=L1,DelayTransKey=";
            EXPECT_EQ(t.substr(t.size() - std::min(t.size(), end.size())), end);
        }
        d.w.Finish();
    }
}

TEST(DecisionSpread, ARefusedOpenChildLeavesTheSpreadUnchanged) {
    Desk d;
    // Leg A is short 5 and leg B long 3, the same as in the first row of the table above, so
    // without the bad text this order would close 3 and open 1.
    IMVDataRecord* legA = AddPosition(d, L"a2409.F.DCE", 0, 0, 5, 0);
    AddPosition(d, L"a2501.F.DCE", 3, 0);
    RecordFields f;
    Desk::BaseOrder(f, L"a2409&a2501.SP.DCE", L"B", 4, 4)
        .Text(L"SymbolA", L"a2409.F.DCE")
        .Text(L"SymbolB", L"a2501.F.DCE")
        .Text(L"Side1", L"B")
        .Text(L"Side2", L"S")
        .Text(L"UserKey2", L"k=v");
    IMVDataRecord* order = d.w.NewRecord(f);
    d.Route(order);
    Lines lines = d.DecisionLines();
    // The "=" in "k=v" would break the pair in the command text, so the child is refused. The
    // order must then keep its 4 and its code, and leg A must show no claim for the 3 that would
    // have closed.
    EXPECT_TRUE(InOrder(lines, {L"LevelKey=L1, child order not made (UserKey2 holds a separator): order left "
                                L"unchanged"}))
        << Join(lines);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), L"Spread RollOver NewOrder : 1"), lines.end());
    EXPECT_FALSE(d.Logged(L"SetTimer Send = 1"));
    EXPECT_EQ(d.w.Long(order, L"OrderQty"), 4);
    EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 4);
    EXPECT_EQ(d.w.Text(legA, L"LevelKeyCloseWorkingBuyOrders"), L"");
    d.w.Finish();
}

TEST(DecisionPosition, QuantitiesStoredAsOtherNumericTypesAreRead) {
    // A long of 5 in another type: a sell of 5 with AutoOpenClose closes it.
    const VARTYPE types[] = {VT_I8, VT_I2, VT_R8, VT_UI4};
    for (VARTYPE vt : types) {
        Desk d;
        VARIANT five;
        VariantInit(&five);
        // The type tag tells which member of the union is valid, so the value has to be written to
        // the member that goes with it.
        five.vt = vt;
        if (vt == VT_I8) five.llVal = 5;
        if (vt == VT_I2) five.iVal = 5;
        if (vt == VT_R8) five.dblVal = 5.0;
        if (vt == VT_UI4) five.ulVal = 5;
        d.w.AddPosition(kAccount, RecordFields()
                                      .Text(L"Symbol", L"m2409.F.DCE")
                                      .Value(L"SumLongQty", five)
                                      .Value(L"YdLongQty", five)
                                      .I4(L"CloseWorkingSellOrders", 0));
        RecordFields f;
        IMVDataRecord* order = d.w.NewRecord(Desk::BaseOrder(f, L"m2409.F.DCE", L"S", 4, 5));
        d.Route(order);
        // Code 1 together with the full quantity of 5 shows that the total was read as 5. A
        // smaller reading would have cut the order or made it open.
        EXPECT_EQ(d.w.Long(order, L"PositionEffect"), 1) << vt;
        EXPECT_EQ(d.w.Long(order, L"OrderQty"), 5) << vt;
        d.w.Finish();
    }
}

TEST(DecisionChildren, TransferKeysOfInstancesWithOnePrefixNeverMeet) {
    // Instances made one after another in one process, each making keys from sequence 1.
    std::set<std::wstring> keys;
    // Each symbol gives one split with a generated key, and each symbol has its own position, so
    // earlier claims do not get in the way. Three keys from each of six instances make the 18
    // expected at the end.
    const wchar_t* const symbols[] = {L"cu2409.F.SHFE", L"cu2410.F.SHFE", L"cu2411.F.SHFE"};
    for (int instance = 0; instance < 6; ++instance) {
        Desk d;
        for (const wchar_t* symbol : symbols) {
            AddPosition(d, symbol, 9, 3);
            RecordFields f;
            d.Route(d.w.NewRecord(Desk::BaseOrder(f, symbol, L"S", 4, 10)));
        }
        // Three orders with two children each are collected in one go. This needs the texts to
        // arrive after the last Route, since its clearing would drop any sent earlier and the
        // count of 6 would not be reached.
        for (const std::wstring& text : d.NewOrders(6)) {
            std::wstring key = PairOf(text, L"DelayTransKey");
            // The open children have an empty DelayTransKey, so half of the texts are passed over.
            if (key.empty() || key == L"<absent>") continue;
            // The sequence is taken from the last character alone, which works while an instance
            // makes fewer than ten keys; here it makes three.
            EXPECT_TRUE(IsGeneratedKey(key, L"K", static_cast<long>(key.back() - L'0'))) << key;
            // The set lives across all instances, so a key that any earlier one has made is
            // refused by insert and the message names the instance and the key. The digit tag is
            // what keeps them apart, as start text and sequence repeat in each instance.
            EXPECT_TRUE(keys.insert(key).second) << "instance " << instance << ": " << key;
        }
        d.w.Finish();
    }
    EXPECT_EQ(keys.size(), 18u);
}

}  // namespace
