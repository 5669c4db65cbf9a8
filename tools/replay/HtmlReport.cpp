/*
 * Renders one replay run as a single HTML page with inline styles and SVG bars. HtmlReport writes
 * the header and legend, then one section per order view, the timeline, the working lists and the
 * leftover log lines. The helpers append to one output string or return fragments for it, so the
 * order of calls is the order on the page. Vectors such as the log owners and command owners run
 * parallel to run.calls and are read by call index. Text from the run passes through E before it
 * enters the markup, while class names and numbers are written directly.
 */
#include "HtmlReport.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Attribution.h"
#include "Report.h"
#include "SplitView.h"
#include "base/Text.h"
#include "protocol/HostTopics.h"

namespace transpos {
namespace replay {

// Escapes after the conversion to UTF-8, which is sound byte by byte because the five characters
// are ASCII and never occur inside a multibyte sequence. Both kinds of quote are replaced, so the
// result fits in attribute values as well as in element text.
std::string HtmlEscape(const std::wstring& text) {
    const std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

std::string E(const std::wstring& text) { return HtmlEscape(text); }
// Takes text that is already UTF-8 back to wide characters, so that both overloads share one
// escaping routine.
std::string E(const std::string& utf8) { return HtmlEscape(FromUtf8(utf8)); }
std::string N(int64_t n) { return std::to_string(n); }

// The colour class of a position-effect code as the component writes it.
const char* EffectClass(const std::wstring& code) {
    // Compares the words rather than the code, so the colours depend on the exact wording
    // EffectWords returns. A phrase changed there without a change here falls through to e-other.
    const std::wstring words = EffectWords(code);
    if (words == L"open") return "e-open";
    if (words == L"close") return "e-close";
    if (words == L"close today") return "e-today";
    if (words == L"close yesterday") return "e-yesterday";
    if (words == L"covered close") return "e-covered";
    return "e-other";
}

// Accepts the letter or the digit form of a side. Any other value is shown in quotes, so an empty
// side reads as side "" instead of vanishing from the sentence.
std::wstring SideWord(const std::wstring& side) {
    if (side == L"B" || side == L"1") return L"buy";
    if (side == L"S" || side == L"2") return L"sell";
    return L"side \"" + side + L"\"";
}

// What a side closes and opens, in words: "closes a long position, opens a short one".
std::wstring SideMeaning(const std::wstring& holding) {
    // Expects the holding that the side closes, not the side itself: a sell order arrives here as
    // "long".
    if (holding == L"long") return L"closes a long position, opens a short one";
    if (holding == L"short") return L"closes a short position, opens a long one";
    return L"a side the component does not know: it closes nothing";
}

// Raises only an ASCII a to z; an empty string or another first character comes back as it was.
std::wstring Capital(std::wstring s) {
    if (!s.empty() && s[0] >= L'a' && s[0] <= L'z') s[0] = static_cast<wchar_t>(s[0] - L'a' + L'A');
    return s;
}

// Turns microseconds into milliseconds with one decimal: 12345 gives "12.3".
std::string Ms(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
    return text;
}

// The class names here are the ones EffectClass, PartClass, Legend and the timeline hand out, so a
// rename has to be made on both sides. The colour classes set fill as well as background because
// the same class colours an SVG rect and an HTML swatch.
const char kStyle[] = R"(
body{font-family:"DejaVu Sans",Arial,Helvetica,sans-serif;margin:24px;color:#212529;background:#fff;max-width:1100px}
h1{font-size:22px;margin:0 0 6px}h2{font-size:18px;margin:0}h3{font-size:14px;margin:14px 0 4px;color:#495057}
p{margin:4px 0}.numbers,.decision,.legs{font-size:13px}.desc{font-size:15px}.muted{color:#6c757d;font-size:13px}
.outcome{font-size:14px;margin:8px 0}
code,pre,.mono{font-family:"DejaVu Sans Mono",Consolas,monospace;font-size:12px}
pre{white-space:pre-wrap;word-break:break-all;background:#f8f9fa;padding:8px;margin:4px 0}
.legend{display:flex;flex-wrap:wrap;gap:4px 16px;list-style:none;padding:0;margin:10px 0;font-size:13px}
.swatch{display:inline-block;width:14px;height:14px;vertical-align:-2px;margin-right:5px;border:1px solid #495057}
section#timeline,section#working{margin-top:20px}
section.order{border:1px solid #ced4da;border-radius:6px;padding:12px 16px;margin:16px 0}
.order-head{display:flex;flex-wrap:wrap;align-items:baseline;gap:6px 18px}
.request span.f,.legs span.f{color:#6c757d;font-size:12px;margin-right:4px}.request b{margin-right:6px}
.request .means{margin-right:14px}.leg{margin-right:18px}
svg{display:block;margin:4px 0}svg text{font-size:12px;font-family:"DejaVu Sans",Arial,sans-serif}
svg text.in{fill:#fff}svg text.dark{fill:#212529}svg text.row{fill:#495057}
table{border-collapse:collapse;font-size:13px;margin:4px 0}
th,td{border-bottom:1px solid #dee2e6;padding:3px 10px 3px 0;text-align:left;vertical-align:top}
th{color:#495057;font-weight:600}td.qty,th.qty{text-align:right}
.chip{display:inline-block;border:1px solid #adb5bd;border-radius:3px;padding:0 4px;margin:1px 3px 1px 0;font-family:"DejaVu Sans Mono",monospace;font-size:12px}
details{margin:8px 0}summary{cursor:pointer;color:#1c7ed6;font-size:13px}
.e-open{fill:#237a36;background:#237a36}.e-close{fill:#1971c2;background:#1971c2}
.e-today{fill:#c2410c;background:#c2410c}.e-yesterday{fill:#7048e8;background:#7048e8}
.e-covered{fill:#0b7285;background:#0b7285}.e-other{fill:#5c636a;background:#5c636a}
.s-failed{fill:#ffe3e3;background:#ffe3e3;stroke:#c92a2a;stroke-width:2;border-color:#c92a2a}
.s-refused{fill:#fff3bf;background:#fff3bf;stroke:#e67700;stroke-width:2;border-color:#e67700}
.rest{fill:#fff;background:#fff;stroke:#495057;stroke-dasharray:4 3}
.requested{fill:#e9ecef;background:#e9ecef;stroke:#868e96}
.p-today{fill:#ffc078;background:#ffc078}.p-yesterday{fill:#b197fc;background:#b197fc}
.claim{fill:#495057;background:#495057}.free{fill:#fff;background:#fff;stroke:#2f9e44;stroke-dasharray:4 3}
.p-covered{fill:#66d9e8;background:#66d9e8}
.tl-route{fill:#212529}.tl-command{fill:#1971c2}.tl-child{fill:#237a36}.tl-fail{fill:#c92a2a}.tl-delay{fill:#f08c00}
td.freed code{background:#f1f3f5;padding:1px 4px}
)";

// Fills light enough that a label on them is written dark.
bool LightFill(const std::string& cls) {
    // Matches the whole class name. A new pale class has to be added to this list, or its labels
    // are drawn white on a pale fill.
    for (const char* light :
         {"rest", "free", "requested", "p-today", "p-yesterday", "p-covered", "s-failed", "s-refused"})
        if (cls == light) return true;
    return false;
}

// A segment of a bar.
struct Seg {
    // The four-argument form leaves attrs empty, which suits the position bars. OrderSection
    // starts from a default segment and fills in attrs itself.
    Seg() = default;
    Seg(int64_t q, std::string c, std::wstring t, std::wstring tip)
        : qty(q), cls(std::move(c)), text(std::move(t)), title(std::move(tip)) {}
    // In lots of the order or position; Bars turns it into a width and draws nothing for zero or
    // less.
    int64_t qty = 0;
    std::string cls;
    std::wstring text;   // label inside when it fits
    std::wstring title;  // tooltip
    // Inserted into the tag unescaped, so it must start with a space and carry values that are
    // already escaped.
    std::string attrs;   // extra attributes of its rect
};

// Pixels: the label column, the longest bar, the height of a row and the space below it. Row 2,
// counted from 0, therefore starts at y = 2 * (24 + 6) = 60.
constexpr int kLabelW = 190, kBarW = 640, kRowH = 24, kRowGap = 6;

// Collects rows of stacked segments drawn to one scale. Rows are placed in the order they are
// added, and Svg is called last because the height of the picture comes from the number of rows.
class Bars {
public:
    // Pixels per unit of quantity: a largest value of 20 gives 640 / 20 = 32. With nothing to show
    // the scale is 0, which avoids a division by zero.
    explicit Bars(int64_t largest) : m_unit(largest > 0 ? static_cast<double>(kBarW) / largest : 0) {}
    void Row(const std::wstring& label, const std::vector<Seg>& segs, const std::string& rowClass) {
        const int y = m_rows * (kRowH + kRowGap);
        m_body += "<g class=\"bar-" + rowClass + "\"><text class=\"row\" x=\"0\" y=\"" + N(y + 16) + "\">" +
                  E(label) + "</text>";
        double x = kLabelW;
        for (const Seg& s : segs) {
            // A skipped segment does not move x, so its neighbours close up without a gap.
            if (s.qty <= 0) continue;
            const double w = s.qty * m_unit;
            char geo[96];
            std::snprintf(geo, sizeof geo, "x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"", x, y, w,
                          kRowH);
            m_body += "<rect class=\"" + s.cls + "\" " + geo + s.attrs + "><title>" + E(s.title) +
                      "</title></rect>";
            // About 7 px per character at this size; a label that does not fit is left to the table.
            std::wstring label = s.text;
            // Falls back from the full label to the bare quantity, then to no label. In a 50 px
            // segment "today 10" needs 8 * 7 + 8 = 64 and becomes "10", which needs 2 * 7 + 6 = 20
            // and is drawn.
            if (label.size() * 7.0 + 8 > w) label = std::to_wstring(s.qty);
            if (label.size() * 7.0 + 6 <= w) {
                char at[64];
                std::snprintf(at, sizeof at, "x=\"%.1f\" y=\"%d\"", x + w / 2, y + 16);
                // The text colour follows the fill below it, and data-on names the class of that
                // fill.
                m_body += std::string("<text class=\"") + (LightFill(s.cls) ? "dark" : "in") +
                          "\" data-on=\"" + s.cls + "\" text-anchor=\"middle\" " + at + ">" + E(label) +
                          "</text>";
            }
            x += w;
        }
        m_body += "</g>";
        // Counted even when no segment was drawn, so a row with only its label still takes its
        // place.
        ++m_rows;
    }
    std::string Svg(const std::string& cls) const {
        const int h = m_rows * (kRowH + kRowGap);
        // The 4 extra pixels keep the outline at the right end of a full bar inside the picture.
        return "<svg class=\"" + cls + "\" width=\"" + N(kLabelW + kBarW + 4) + "\" height=\"" + N(h) +
               "\" role=\"img\">" + m_body + "</svg>";
    }

private:
    double m_unit;
    int m_rows = 0;
    std::string m_body;
};

// Cuts negative quantities to 0 for drawing, where a negative width would make no sense.
int64_t Pos(int64_t n) { return n > 0 ? n : 0; }

// "long 10", "cu2501.F.SHFE short 5": what the bars of a position are of.
std::wstring PositionName(const PositionView& p) {
    // The generic label "position" gives way to the holding, while any other label is put in front
    // of it.
    const std::wstring what = p.holding.empty() ? L"position" : p.holding;
    return (p.label == L"position" ? what : p.label + L" " + what) + L" " + std::to_wstring(p.openQty);
}

void PositionBars(const PositionView& p, Bars& bars) {
    // The previous day's part is capped at the open quantity so that today's part cannot turn
    // negative. Open 10 with 4 from the previous day gives 6 and 4; open 10 with 12 gives 0 and
    // 10.
    const int64_t open = Pos(p.openQty), yd = std::min(Pos(p.ydPosition), open), today = open - yd;
    bars.Row(
        PositionName(p),
        {{today, "p-today", L"today " + std::to_wstring(today), L"today's part " + std::to_wstring(today)},
         {yd, "p-yesterday", L"previous day " + std::to_wstring(yd),
          L"previous day's part " + std::to_wstring(yd)}},
        "position");
    const int64_t t = Pos(p.closeTWorking), y = Pos(p.closeYWorking), w = Pos(p.closeWorking);
    // Whatever the working total holds beyond its two day parts becomes a segment of its own. With
    // open 10, total 5, today 2 and previous day 1, other is 2 and free is 5.
    const int64_t other = Pos(w - t - y), free = Pos(open - w);
    // The label keeps the sign that the bar loses: open 3 with 5 claimed reads "free -2", and no
    // free segment is drawn.
    bars.Row(L"claimed " + std::to_wstring(w) + L", free " + std::to_wstring(open - w),
             {{t, "claim", L"claimed today " + std::to_wstring(t), L"working closes of today's part"},
              {y, "claim", L"claimed prev. day " + std::to_wstring(y),
               L"working closes of the previous day's part"},
              {other, "claim", L"claimed " + std::to_wstring(other), L"working closes"},
              {free, "free", L"free " + std::to_wstring(free), L"free to close"}},
             "working");
    if (p.hasCovered) {
        // Claims are capped at the covered quantity, so the two segments together are as long as
        // the covered part. The label shows the uncapped p.covered.
        const int64_t cv = Pos(p.covered), claimed = std::min(Pos(p.closeCoveredWorking), cv);
        bars.Row(L"covered " + std::to_wstring(p.covered),
                 {{claimed, "claim", L"claimed " + std::to_wstring(claimed), L"covered closes working"},
                  {cv - claimed, "p-covered", L"covered free " + std::to_wstring(cv - claimed),
                   L"covered part free to close"}},
                 "covered");
    }
}

std::string KeyCell(const RoutedPart& p) {
    // The empty span keeps an element of class k in the cell even when the part has no key.
    if (p.key.empty()) return "<span class=\"k\"></span><span class=\"muted\">no key</span>";
    return "<code class=\"k\">" + E(p.key) + "</code> <span class=\"muted\">" +
           (p.kind == RoutedPart::Kind::Order || p.kind == RoutedPart::Kind::Refused ? "the order"
                                                                                     : "transfer key") +
           "</span>";
}

// The colour class of a part: its position effect, or its fate when it did not go out as one.
std::string PartClass(const RoutedPart& p) {
    // Order and Child reach the default, since these went out with a position effect and take its
    // colour. For the other kinds the fate matters more than the effect.
    switch (p.kind) {
        case RoutedPart::Kind::Failed:
            return "s-failed";
        case RoutedPart::Kind::Refused:
            return "s-refused";
        case RoutedPart::Kind::NotSent:
            return "rest";
        default:
            return EffectClass(p.effect);
    }
}

std::wstring PartWords(const RoutedPart& p) {
    if (p.kind == RoutedPart::Kind::NotSent) return L"not sent";
    if (p.kind == RoutedPart::Kind::Refused) return L"refused: as it came";
    std::wstring words = EffectWords(p.effect);
    // "unchanged" alone would hide which code the order carried, so a code that is present is
    // added in brackets.
    if (words == L"unchanged" && !p.effect.empty()) words += L" (" + p.effect + L")";
    return (p.kind == RoutedPart::Kind::Failed ? L"failed " : L"") + words;
}

// Gives the fixed words for data-kind. NotSent takes the default and becomes "rest", the same word
// as its colour class.
const char* PartKind(const RoutedPart& p) {
    switch (p.kind) {
        case RoutedPart::Kind::Order:
            return "order";
        case RoutedPart::Kind::Child:
            return "child";
        case RoutedPart::Kind::Failed:
            return "failed";
        case RoutedPart::Kind::Refused:
            return "refused";
        default:
            return "rest";
    }
}

// Appends one order's block: request, legs, outcome, position, split, parts table and log lines.
// logOwners must have an entry for each call of the run, because the log list at the end reads it
// by call index.
void OrderSection(const RunRecord& run, const OrderView& v, const std::vector<size_t>& logOwners,
                  std::string& out) {
    const RoutedOrder& o = run.orders[v.order];
    // The data- attributes carry codes and numbers next to the worded text, so a reader of the
    // markup need not parse sentences.
    out += "<section class=\"order\" id=\"order-" + N(static_cast<int64_t>(v.order)) + "\" data-order=\"" +
           N(static_cast<int64_t>(v.order)) + "\" data-step=\"" + N(static_cast<int64_t>(o.step)) +
           "\" data-levelkey=\"" + E(o.levelKey) + "\">\n";
    out += "<div class=\"order-head\"><h2>Order <span class=\"levelkey\">" +
           (o.levelKey.empty() ? std::string("(no LevelKey)") : E(o.levelKey)) + "</span></h2>";
    out += "<p class=\"request\"><span class=\"f\">symbol</span><b class=\"symbol\">" + E(v.symbol) +
           "</b> <span class=\"f\">side</span><b class=\"side\" data-holding=\"" + E(v.holding) + "\">" +
           E(SideWord(v.side)) + " (" + E(v.side) + ")</b><span class=\"muted means\">" +
           E(SideMeaning(v.holding)) + "</span><span class=\"f\">request code</span><b class=\"code\">" +
           E(RequestCodeWords(v.requestCode)) + "</b> <span class=\"f\">quantity</span><b class=\"qty\">" +
           E(v.requestedText) + "</b> <span class=\"f\">step</span><b>" + N(static_cast<int64_t>(o.step)) +
           "</b></p></div>\n";
    if (!v.legs.empty()) {
        out += "<p class=\"legs\">";
        // Each leg shows the full requested quantity, not a share of it: a spread order for 5 is 5
        // on one leg and 5 on the other.
        for (const SpreadLegView& l : v.legs) {
            const std::wstring holding = Holding(l.side, true);
            out += "<span class=\"leg\" data-leg=\"" + E(l.name) + "\" data-symbol=\"" + E(l.symbol) +
                   "\" data-side=\"" + E(l.side) + "\" data-qty=\"" + E(v.requestedText) +
                   "\" data-holding=\"" + E(holding) + "\"><span class=\"f\">leg " + E(l.name) +
                   "</span><b>" + E(l.symbol) + "</b> " +
                   E(l.side == L"B"   ? L"buy"
                     : l.side == L"S" ? L"sell"
                                      : L"no side") +
                   " " + E(v.requestedText) + " <span class=\"muted\">(" + E(SideMeaning(holding)) +
                   ")</span></span>";
        }
        out += "</p>\n";
    }
    out += "<p class=\"outcome\">" + E(v.outcome) + "</p>\n";
    for (const std::wstring& d : v.decision) out += "<p class=\"decision\">" + E(d) + "</p>\n";

    // Finds one scale for both pictures, so that equal lengths mean equal quantities in the
    // position bars and in the split. With 10 requested, 10 routed and 16 open, the scale is 16
    // and the request fills 400 of the 640 pixels.
    int64_t largest = Pos(v.requested), routed = 0;
    for (const RoutedPart& p : v.parts) routed += Pos(p.qty);
    largest = std::max(largest, routed);
    for (const PositionView& p : v.positions)
        largest = std::max({largest, Pos(p.openQty), Pos(p.closeWorking), Pos(p.covered)});

    out += "<h3>Position as the decision saw it</h3>\n";
    // An order without a snapshot gets a sentence instead of an empty picture, with the reason
    // added when the answer was kPlaceNewOrder.
    if (v.positions.empty()) {
        out += std::string("<p class=\"none\">No position snapshot in the log for this order") +
               (v.answer == hosttopic::kPlaceNewOrder ? ": the account was not found" : "") + ".</p>\n";
    } else {
        Bars bars(largest);
        for (const PositionView& p : v.positions) PositionBars(p, bars);
        out += bars.Svg("position") + "\n";
        // Repeats the positions as text with the raw numbers. The bars cut negative values to 0,
        // so in odd cases this line and the picture differ, and the text holds the logged values.
        for (const PositionView& p : v.positions) {
            const std::wstring what = p.holding.empty() ? L"position" : p.holding + L" position";
            out += "<p class=\"numbers\" data-label=\"" + E(p.label) + "\" data-holding=\"" + E(p.holding) +
                   "\" data-open=\"" + N(p.openQty) + "\" data-yd=\"" + N(p.ydPosition) +
                   "\" data-working=\"" + N(p.closeWorking) + "\" data-working-today=\"" +
                   N(p.closeTWorking) + "\" data-working-yd=\"" + N(p.closeYWorking) + "\"" +
                   (p.hasCovered ? " data-covered=\"" + N(p.covered) + "\" data-covered-working=\"" +
                                       N(p.closeCoveredWorking) + "\""
                                 : std::string()) +
                   ">" + (p.label == L"position" ? E(Capital(what)) : E(p.label) + ": " + E(what)) + " " +
                   N(p.openQty) + " (today " + N(p.openQty - p.ydPosition) + ", previous day " +
                   N(p.ydPosition) + "); working close orders claim " + N(p.closeWorking) + " (today " +
                   N(p.closeTWorking) + ", previous day " + N(p.closeYWorking) + "); free to close " +
                   N(p.openQty - p.closeWorking);
            if (p.hasCovered)
                out += "; covered " + N(p.covered) + ", of it claimed by covered closes " +
                       N(p.closeCoveredWorking);
            out += ".";
            if (!p.note.empty()) out += " <span class=\"muted\">" + E(p.note) + "</span>";
            out += "</p>\n";
        }
    }

    out += "<h3>Routed</h3>\n";
    Bars split(largest);
    // The request stands above the parts as a single segment, so a shortfall or excess in the
    // routed row shows as a difference in length.
    split.Row(L"requested " + v.requestedText,
              {{v.requested, "requested", L"requested " + v.requestedText, L"the order's quantity"}},
              "requested");
    std::vector<Seg> segs;
    for (size_t i = 0; i < v.parts.size(); ++i) {
        const RoutedPart& p = v.parts[i];
        Seg s;
        // A part of quantity 0 is not drawn but still has its table row. data-part is the index in
        // v.parts, so numbers may be missing among the rects.
        s.qty = p.qty;
        s.cls = PartClass(p);
        s.text = PartWords(p) + L" " + std::to_wstring(p.qty) + (p.key.empty() ? L"" : L" \u00b7 " + p.key);
        s.title = s.text + L": " + p.how;
        s.attrs = " data-part=\"" + N(static_cast<int64_t>(i)) + "\" data-kind=\"" + PartKind(p) +
                  "\" data-qty=\"" + N(p.qty) + "\" data-effect=\"" + E(p.effect) + "\" data-key=\"" +
                  E(p.key) + "\"";
        segs.push_back(s);
    }
    split.Row(L"routed " + std::to_wstring(routed), segs, "routed");
    out += split.Svg("split") + "\n";

    out +=
        "<table class=\"parts\"><thead><tr><th></th><th>position effect</th><th class=\"qty\">quantity</th>"
        "<th>key</th><th>how it went to the host</th></tr></thead><tbody>\n";
    for (const RoutedPart& p : v.parts) {
        std::string time;
        // A part with no call has no time to show, and kNoCall must not be used as an index into
        // run.calls.
        if (p.call != kNoCall) time = " at +" + Ms(run.calls[p.call].atUs) + " ms";
        // The code is shown next to the words only for a part that went out with one.
        const bool coded = !p.effect.empty() && p.kind != RoutedPart::Kind::NotSent;
        out += "<tr class=\"part\" data-kind=\"" + std::string(PartKind(p)) + "\" data-effect=\"" +
               E(p.effect) + "\" data-qty=\"" + N(p.qty) + "\" data-key=\"" + E(p.key) +
               "\"><td><span class=\"swatch " + PartClass(p) + "\"></span></td><td class=\"effect\">" +
               E(PartWords(p)) + (coded ? " <span class=\"muted\">code " + E(p.effect) + "</span>" : "") +
               "</td><td class=\"qty\">" + N(p.qty) + "</td><td class=\"key\">" + KeyCell(p) +
               "</td><td class=\"how\">" + (p.legs.empty() ? "" : "on both legs: " + E(p.legs) + "; ") +
               E(p.how) + time + "</td></tr>\n";
    }
    out += "</tbody></table>\n";

    // The lines are gathered first because their count stands in the summary, ahead of the lines
    // themselves. The topic field of a log call holds its text.
    std::string lines;
    size_t count = 0;
    for (size_t c = 0; c < run.calls.size(); ++c) {
        if (logOwners[c] != v.order) continue;
        lines += "+" + Ms(run.calls[c].atUs) + " ms  " + E(LogText(run.calls[c].topic)) + "\n";
        ++count;
    }
    out += "<details class=\"log\"><summary>Log lines of this order (" + N(static_cast<int64_t>(count)) +
           ")</summary><pre>" + lines + "</pre></details>\n</section>\n";
}

// One line of the timeline table. cls goes into the markup unescaped as the class of the row and
// of its dot, so it must be one of the fixed tl- names; the other texts are escaped when written.
struct TimelineRow {
    int64_t atUs = 0;
    std::string cls, what, order;
    std::wstring detail;
};

std::wstring CommandDetail(const RunRecord& run, size_t order, const HostCallRecord& c,
                           const std::wstring& note) {
    if (IsOrderCommand(c.topic)) {
        // An order command can have an empty text, and then there are no fields to read.
        if (c.text.empty()) return L"(empty text)";
        std::wstring key = CommandValue(c.text, L"TransPositionKey");
        std::wstring d = SideWord(CommandValue(c.text, L"SIDE")) + L" " + CommandValue(c.text, L"QTY") +
                         L" " + CommandValue(c.text, L"SYMBOL") + L", " +
                         EffectWords(CommandValue(c.text, L"POSITIONEFFECT"));
        // The word NULL in the key field means that the child has no transfer key, so it is
        // treated like an empty one.
        if (!key.empty() && key != L"NULL") d += L", key " + key;
        return d + L"; " + note;
    }
    // Tested before indexing, as a command may belong to no routed order.
    const std::wstring name = order == kNoOrder ? L"the order" : L"order " + run.orders[order].levelKey;
    if (c.topic == hosttopic::kGetUniKey) return L"asks the host for a unique key, for a child of " + name;
    if (c.topic == hosttopic::kChasePrice) return L"tells the host to go on with " + name;
    if (c.topic == hosttopic::kPlaceNewOrder)
        return L"its account was not found: tells the host to place " + name + L" as it is";
    // Any remaining command is shown as its text and value, with a space only when both are
    // present. A value that is neither an integer nor text adds nothing.
    std::wstring value = c.value == HostCallRecord::Value::I4     ? std::to_wstring(c.valueI4)
                         : c.value == HostCallRecord::Value::Text ? c.valueText
                                                                  : L"";
    return c.text + (c.text.empty() || value.empty() ? L"" : L" ") + value;
}

// Merges two sources into one list of rows: the routed orders, which are not calls themselves, and
// the calls of the run. Rows are not sorted by time; they follow the order of the calls.
void Timeline(const RunRecord& run, std::string& out) {
    std::vector<CommandOwner> owners = AttributeCommands(run);
    std::vector<size_t> logOwners = LogOwners(run);
    std::vector<std::wstring> notes = SendNotes(run);
    std::vector<TimelineRow> rows;
    size_t next = 0;
    // Adds the orders whose window opens at or before this call. next only moves forward, so each
    // order is added once and its row stands above the commands it led to.
    auto routed = [&](size_t upTo) {
        for (; next < run.orders.size() && run.orders[next].firstCall <= upTo; ++next) {
            const RoutedOrder& o = run.orders[next];
            // Read from the fields as they were before routing, so the row shows what the host
            // asked for. A missing field leaves its place empty.
            const FieldValue* q = FindField(o.before, L"OrderQty");
            const FieldValue* s = FindField(o.before, L"Symbol");
            const FieldValue* side = FindField(o.before, L"Side");
            const FieldValue* pe = FindField(o.before, L"PositionEffect");
            rows.push_back({o.atUs, "tl-route", ToUtf8(hosttopic::kTransferPosition), ToUtf8(o.levelKey),
                            L"the host routes the order: " + SideWord(side ? side->Display() : L"") + L" " +
                                (q ? q->Display() : L"") + L" " + (s ? s->Display() : L"") +
                                L", request code " + RequestCodeWords(pe ? pe->Display() : L"")});
        }
    };
    auto orderKey = [&](size_t order) {
        return order == kNoOrder ? std::string() : ToUtf8(run.orders[order].levelKey);
    };
    for (size_t i = 0; i < run.calls.size(); ++i) {
        routed(i);
        const HostCallRecord& c = run.calls[i];
        if (c.id == HostCallRecord::kSendCommand) {
            std::string cls = c.topic == hosttopic::kFailOrder  ? "tl-fail"
                              : c.topic == hosttopic::kNewOrder ? "tl-child"
                                                                : "tl-command";
            const size_t order = owners[i].order;
            rows.push_back(
                {c.atUs, cls, ToUtf8(c.topic), orderKey(order), CommandDetail(run, order, c, notes[i])});
        } else if (c.id == HostCallRecord::kWriteLog) {
            // Empty words mean that the line says nothing about a held child, and it gets no row.
            const std::wstring words = DelayLineWords(run, logOwners[i], LogText(c.topic));
            if (!words.empty())
                rows.push_back({c.atUs, "tl-delay", "held child", orderKey(logOwners[i]), words});
        }
    }
    // Picks up orders that start after the last call and so made none; the loop above never
    // reaches them.
    routed(run.calls.size());
    // Starts at 1 because it is the divisor for the dots below, and a run without rows or with all
    // rows at 0 would otherwise divide by zero.
    int64_t end = 1;
    for (const TimelineRow& r : rows) end = std::max(end, r.atUs);

    out +=
        "<section id=\"timeline\"><h2>Timeline of the host's commands</h2>\n"
        "<p class=\"muted\">Milliseconds from the start of the run (the host's OnState(1, 1)). A child goes "
        "out about 10 ms after its order's decision, a failed one about 50 ms after its end; a held child "
        "waits for its delay or for an awaited order's state.</p>\n";
    out +=
        "<table class=\"timeline\"><thead><tr><th class=\"qty\">ms</th><th>"
        "<svg width=\"220\" height=\"14\"><text x=\"0\" y=\"11\">0</text>"
        "<text x=\"210\" y=\"11\" text-anchor=\"end\">" +
        Ms(end) + " ms</text></svg></th><th>what</th><th>order</th><th>detail</th></tr></thead><tbody>\n";
    for (const TimelineRow& r : rows) {
        char dot[64];
        // Maps the time to x between 5 and 205, the ends of the grey line. With an end of 10000, a
        // row at 2500 gets 5 + 200 * 0.25 = 55.
        std::snprintf(dot, sizeof dot, "%.1f", 5.0 + 200.0 * static_cast<double>(Pos(r.atUs)) / end);
        out += "<tr class=\"" + r.cls + "\" data-us=\"" + N(r.atUs) + "\"><td class=\"qty\">+" + Ms(r.atUs) +
               "</td><td><svg width=\"220\" height=\"12\">"
               "<line x1=\"5\" y1=\"6\" x2=\"205\" y2=\"6\" stroke=\"#ced4da\"/><circle class=\"" +
               r.cls + "\" cx=\"" + dot + "\" cy=\"6\" r=\"4\"/></svg></td><td class=\"what\">" + E(r.what) +
               "</td><td class=\"order\">" + E(r.order) + "</td><td class=\"detail\">" + E(r.detail) +
               "</td></tr>\n";
    }
    out += "</tbody></table></section>\n";
}

// Shows a list value as one chip for each element between the bars.
std::string Chips(const std::wstring& list) {
    std::string out;
    for (const std::wstring& e : TolerantSplit(list, L'|')) out += "<span class=\"chip\">" + E(e) + "</span>";
    return out;
}

// The claims a position still holds at the end, each with the order block that frees it.
std::string ClaimsTable(const std::vector<HeldClaim>& claims, const std::wstring& account,
                        const std::wstring& symbol) {
    // The rows are built before the heading, so a position without claims returns an empty string
    // and no bare table.
    std::string rows;
    for (const HeldClaim& c : claims) {
        // Claims come in for the whole run, so both account and symbol must match; the same symbol
        // can be held in several accounts.
        if (c.account != account || c.symbol != symbol) continue;
        // The covered flag is tested first and the list name second, so any claim that is neither
        // covered nor in the buy list is described as a sell close.
        const std::wstring side = c.covered ? L"covered close"
                                  : c.list == L"LevelKeyCloseWorkingBuyOrders"
                                      ? L"buy close of the short position"
                                      : L"sell close of the long position";
        // A covered claim gets a fixed sentence instead of an order block text. The others name
        // the owning order, or the key when no owner is known.
        const std::string freed = c.covered
                                      ? "nothing: an order block leaves the covered list as it is"
                                      : "the host's " + ToUtf8(hosttopic::kTransferOrderBlock) + " for " +
                                            E(c.owner.empty() ? L"the order with key " + c.key : c.owner) +
                                            ": <code>" + E(c.orderBlock) + "</code>";
        rows += "<tr class=\"held\" data-key=\"" + E(c.key) + "\" data-qty=\"" + N(c.qty) +
                "\" data-list=\"" + E(c.list) + "\" data-orderblock=\"" + E(c.orderBlock) + "\"><td><code>" +
                E(c.key) + "</code></td><td class=\"qty\">" + N(c.qty) + "</td><td>" + E(side) + "</td><td>" +
                E(c.owner) + "</td><td class=\"freed\">" + freed + "</td></tr>\n";
    }
    if (rows.empty()) return "";
    return "<p class=\"muted\">Still claimed at the end, and what frees each claim (a scenario step "
           "<code>{\"orderblock\": TEXT}</code> plays that order block):</p>\n"
           "<table class=\"claims\"><thead><tr><th>key</th><th class=\"qty\">quantity</th><th>claim</th>"
           "<th>of</th><th>freed by</th></tr></thead><tbody>\n" +
           rows + "</tbody></table>\n";
}

// Compares the scenario's positions with those the run ended with. The two are paired by
// collection index and record index, so both sides must keep the same order.
void WorkingLists(const Scenario& s, const RunRecord& run, std::string& out) {
    out += "<section id=\"working\"><h2>Working lists of each position, before and after the run</h2>\n";
    const std::vector<HeldClaim> claims = HeldClaims(run);
    bool any = false;
    for (size_t c = 0; c < s.positions.size(); ++c) {
        for (size_t r = 0; r < s.positions[c].records.size(); ++r) {
            const Fields& before = s.positions[c].records[r];
            static const Fields kNone;
            // A record that the run does not have is read as one without fields, so its lists
            // still appear with an empty after column. kNone is static because after only refers
            // to it.
            const Fields& after = c < run.positions.size() && r < run.positions[c].records.size()
                                      ? run.positions[c].records[r]
                                      : kNone;
            std::string rows;
            for (const wchar_t* name : kWorkingLists) {
                const FieldValue* b = FindField(before, name);
                const FieldValue* a = FindField(after, name);
                const std::wstring bt = b ? b->Display() : L"", at = a ? a->Display() : L"";
                // A list that is empty on both sides is left out, while one that was emptied or
                // filled during the run stays.
                if (bt.empty() && at.empty()) continue;
                rows += "<tr data-list=\"" + E(name) + "\"><td class=\"mono\">" + E(name) +
                        "</td><td class=\"before\" data-value=\"" + E(bt) + "\">" + Chips(bt) +
                        "</td><td class=\"after\" data-value=\"" + E(at) + "\">" + Chips(at) + "</td></tr>\n";
            }
            // Skips the whole position, including its claims table, when no list had a value on
            // either side.
            if (rows.empty()) continue;
            any = true;
            const FieldValue* symbol = FindField(before, L"Symbol");
            const std::wstring symbolText = symbol ? symbol->Display() : L"";
            out += "<h3 class=\"position\" data-account=\"" + E(s.positions[c].account) + "\">Account " +
                   E(s.positions[c].account) + ", " + E(symbolText) + "</h3>\n" +
                   "<table class=\"lists\"><thead><tr><th>list</th><th>before</th><th>after</th></tr></thead>"
                   "<tbody>\n" +
                   rows + "</tbody></table>\n" + ClaimsTable(claims, s.positions[c].account, symbolText);
        }
    }
    if (!any) out += "<p class=\"none\">No position has a working list before or after the run.</p>\n";
    out += "</section>\n";
}

// Explains the colours used in the bars and the parts table. Each class must exist in kStyle, as
// the swatch takes its colour from there; the texts are literals and go in unescaped.
std::string Legend() {
    std::string out = "<ul class=\"legend\">";
    auto item = [&out](const char* cls, const char* text) {
        out += std::string("<li data-class=\"") + cls + "\"><span class=\"swatch " + cls + "\"></span>" +
               text + "</li>";
    };
    item("e-today", "close today (2)");
    item("e-yesterday", "close yesterday (3)");
    item("e-close", "close (1)");
    item("e-covered", "covered close (11)");
    item("e-open", "open (0)");
    item("e-other", "left unchanged");
    item("s-failed", "failed: sent to the host as a failed order");
    item("s-refused", "refused: no child made, the order went on as it came");
    item("rest", "not sent");
    item("p-today", "position: today's part");
    item("p-yesterday", "position: previous day's part");
    item("claim", "claimed by working closes");
    item("free", "free to close");
    item("p-covered", "covered, free");
    return out + "</ul>\n";
}

}  // namespace

// Builds the views and log owners once for all order sections. The page text is assembled in
// memory and returned as UTF-8, which is what the charset in the head declares.
std::string HtmlReport(const Scenario& scenario, const std::string& scenarioName, const RunRecord& run) {
    std::vector<OrderView> views = OrderViews(run);
    std::vector<size_t> logOwners = LogOwners(run);
    std::string out;
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Replay of " +
           E(scenarioName) + "</title>\n<style>" + kStyle + "</style></head><body>\n";

    size_t children = 0, fails = 0, logs = 0;
    for (const HostCallRecord& c : run.calls) {
        // Each comparison adds 0 or 1. New and failed orders are counted from the commands
        // actually sent, not from the parts in the views.
        children += c.id == HostCallRecord::kSendCommand && c.topic == hosttopic::kNewOrder;
        fails += c.id == HostCallRecord::kSendCommand && c.topic == hosttopic::kFailOrder;
        logs += c.id == HostCallRecord::kWriteLog;
    }
    out += "<header><h1>Replay of <span class=\"name\">" + E(scenarioName) + "</span></h1>\n";
    if (!scenario.description.empty()) out += "<p class=\"desc\">" + E(scenario.description) + "</p>\n";
    out += "<p class=\"muted\">" +
           (scenario.hasSystemName ? "system name \"" + E(scenario.systemName) + "\""
                                   : std::string("no system name")) +
           ", key prefix \"" + E(scenario.keyPrefix) + "\", unique keys " + E(scenario.uniKeyPrefix) + "1, " +
           E(scenario.uniKeyPrefix) + "2, \u2026 (" +
           (scenario.uniKeyAnswer == UniKeyAnswer::Inline ? "inline" : "from another thread") + ")</p>\n";
    out += "<p class=\"counts\">" + N(static_cast<int64_t>(run.orders.size())) + " routed " +
           (run.orders.size() == 1 ? "order" : "orders") + ", " + N(static_cast<int64_t>(children)) + " " +
           ToUtf8(hosttopic::kNewOrder) + " and " + N(static_cast<int64_t>(fails)) + " " +
           ToUtf8(hosttopic::kFailOrder) + " sent, " + N(static_cast<int64_t>(logs)) + " log lines</p>\n" +
           Legend() + "</header>\n";

    for (const OrderView& v : views) OrderSection(run, v, logOwners, out);
    // The sections below are still written for a run without orders, since the log and the working
    // lists can have content of their own.
    if (views.empty()) out += "<p class=\"none\">No order was routed.</p>\n";
    Timeline(run, out);
    WorkingLists(scenario, run, out);

    std::string other;
    size_t count = 0;
    for (size_t c = 0; c < run.calls.size(); ++c) {
        // Takes only log calls without an owner, the ones no order section lists. The test of the
        // id is needed because logOwners has entries for commands too.
        if (run.calls[c].id != HostCallRecord::kWriteLog || logOwners[c] != kNoOrder) continue;
        other += "+" + Ms(run.calls[c].atUs) + " ms  " + E(LogText(run.calls[c].topic)) + "\n";
        ++count;
    }
    out += "<details class=\"log\" id=\"other-log\"><summary>Log lines of no routed order (" +
           N(static_cast<int64_t>(count)) + ")</summary><pre>" + other + "</pre></details>\n";
    out += "</body></html>\n";
    return out;
}

}  // namespace replay
}  // namespace transpos
