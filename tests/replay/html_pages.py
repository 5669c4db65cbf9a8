#!/usr/bin/env python3
"""The replay's HTML page of every scenario, rendered by headless Chromium.

For each scenario the Windows replay tool (under wine) writes its JSON report and its page in
one run; Chromium (native) takes a screenshot of the page and dumps the DOM it rendered. The
DOM must show, for every routed order of the JSON report, the parts its quantity was routed
in with their position effects, quantities and keys (failed, refused and unsent parts in
colours of their own, every label readable on its colour, every colour in the legend), the
position the decision logged as long or short (a spread's legs with their sides and
quantities), and the decision in plain words with the log lines folded; the timeline must
list every host command; the working lists must match the report's, and every claim still
held must name the order block that frees it. No raw log text or timer number may stand
outside the folded log. The page must fetch nothing and carry no script. A scenario whose
field values hold HTML must show them as text.

usage: html_pages.py --run-win RUN_WIN --replay EXE --out DIR [--fields-case FILE] SCENARIO|DIR...
"""
import argparse
import glob
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

EFFECT_WORDS = {"0": "open", "1": "close", "2": "close today", "3": "close yesterday", "11": "covered close"}
EFFECT_CLASSES = {"0": "e-open", "1": "e-close", "2": "e-today", "3": "e-yesterday", "11": "e-covered"}
# A part that did not go out as its position effect has a colour of its fate, no effect colour.
STATUS_CLASSES = {"failed": "s-failed", "refused": "s-refused", "rest": "rest"}
# Texts of the component's log and timers that must not stand outside the folded log.
RAW_TEXTS = ["LevelKey=", "PositionEffect =", "TimerID", "timer 8", "timer 6", "let go on", "OnTimer"]
WORKING_LISTS = [
    "LevelKeyCloseWorkingBuyOrders", "LevelKeyCloseTWorkingBuyOrders", "LevelKeyCloseYWorkingBuyOrders",
    "LevelKeyCloseWorkingSellOrders", "LevelKeyCloseTWorkingSellOrders", "LevelKeyCloseYWorkingSellOrders",
    "LevelKeyCloseWorkingCovered",
]
LOG_PREFIX = "<CTransPositionManager>"
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children = tag, dict(attrs), parent, []

    def text(self):
        return "".join(c if isinstance(c, str) else c.text() for c in self.children)

    def all(self, tag=None, cls=None, **attrs):
        found = []
        for c in self.children:
            if isinstance(c, str):
                continue
            if ((tag is None or c.tag == tag) and (cls is None or cls in c.attrs.get("class", "").split())
                    and all(c.attrs.get(k.replace("_", "-")) == v for k, v in attrs.items())):
                found.append(c)
            found.extend(c.all(tag, cls, **attrs))
        return found

    def one(self, tag=None, cls=None, **attrs):
        found = self.all(tag, cls, **attrs)
        if len(found) != 1:
            raise Failure(f"expected one <{tag or '*'} class={cls}> {attrs or ''}, found {len(found)}")
        return found[0]


class TreeBuilder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.at = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in VOID:
            self.at = node

    def handle_startendtag(self, tag, attrs):
        self.at.children.append(Node(tag, attrs, self.at))

    def handle_endtag(self, tag):
        n = self.at
        while n is not None and n.tag != tag:
            n = n.parent
        if n is not None and n.parent is not None:
            self.at = n.parent

    def handle_data(self, data):
        self.at.children.append(data)


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def parse(text):
    b = TreeBuilder()
    b.feed(text)
    b.close()
    return b.root


def chromium_command():
    exe = os.environ.get("TRANSPOS_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        raise Failure("chromium not found (./transpos setup installs it)")
    return exe


def chromium(args):
    profile = tempfile.mkdtemp(prefix="transpos-chromium-")
    try:
        cmd = [chromium_command(), "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-quic", "--hide-scrollbars", "--user-data-dir=" + profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--no-sandbox")  # Chromium refuses to start as root without it
        done = subprocess.run(cmd + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        if done.returncode != 0:
            raise Failure(f"chromium exited {done.returncode}: {done.stderr.decode(errors='replace')[-800:]}")
        return done.stdout.decode("utf-8")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def check_self_contained(raw, dom):
    check("<script" not in raw.lower(), "the page holds a script")
    for tag in ("script", "link", "img", "iframe", "object", "embed", "image", "use", "base"):
        check(not dom.all(tag), f"the page has a <{tag}> element")
    for node in dom.all():
        for name in ("src", "href", "xlink:href", "srcset", "action"):
            check(name not in node.attrs, f"<{node.tag}> has a {name} attribute")
        handlers = [a for a in node.attrs if a.startswith("on")]
        check(not handlers, f"<{node.tag}> has the script attribute {handlers}")
    for style in dom.all("style"):
        css = style.text().lower()
        check("@import" not in css and "@font-face" not in css, "the style fetches something")
        check(css.replace("url(#", "").find("url(") < 0, "the style refers to an outside url")


def expected_parts(report, order):
    key = order["LevelKey"]
    after, before = order["after"], order["before"]
    refused = any(l.startswith(LOG_PREFIX + "LevelKey=" + key + ", child order not made (") for l in report["log"])
    parts = [("refused" if refused else "order", str(after.get("OrderQty", before.get("OrderQty"))),
              str(after.get("PositionEffect", before.get("PositionEffect", ""))), key)]
    for c in report["commands"]:
        if c["topic"] not in ("TRADE.NEWORDER", "TRADE.FAILORDER"):
            continue
        pairs = dict(reversed(c["pairs"]))  # the first value of a repeated key counts
        if pairs.get("OriLevelKey") != key:
            continue
        child_key = pairs.get("TransPositionKey", "")
        parts.append(("failed" if c["topic"] == "TRADE.FAILORDER" else "child", pairs.get("QTY", ""),
                      pairs.get("POSITIONEFFECT", ""), "" if child_key == "NULL" else child_key))
    rest = int(before.get("OrderQty", 0)) - sum(int(p[1] or 0) for p in parts)
    if rest > 0:
        parts.append(("rest", str(rest), "", ""))
    return parts


def logged(line, name):
    at = line.find(", " + name + "=")
    check(at >= 0, f"no {name} in {line!r}")
    digits = line[at + len(name) + 3:].split(",")[0].strip()
    return int(digits)


def holding(side, leg=False):
    """The position a close of this side takes: a buy closes a short, a sell a long."""
    if side == "B" or (not leg and side == "1"):
        return "short"
    if side == "S" or (not leg and side == "2"):
        return "long"
    return ""


def spread_legs(order):
    """A spread order's legs as (symbol, side), or [] for any other order."""
    before = order["before"]
    kind = [f for f in str(before.get("Symbol", "")).split(".") if f][1:2]
    if not (kind and len(kind[0]) >= 2 and before.get("SymbolA") and before.get("SymbolB")):
        return []
    return [(before["SymbolA"], before.get("Side1", "")), (before["SymbolB"], before.get("Side2", ""))]


def check_position(report, order, sec):
    key = order["LevelKey"]
    lines = [l[len(LOG_PREFIX):] for l in report["log"] if l.startswith(LOG_PREFIX)]
    snapshots = [l for l in lines if l.startswith("LevelKey=" + key + ", OpenQty=")]
    legs = [l for l in lines if l.startswith("UpdatePositionWorking LevelKey=" + key + ", SymbolID=")]
    numbers = sec.all("p", "numbers")
    if "ProcessSpreadRollOver" in lines and legs:
        own = int(order["after"]["OrderQty"])
        sides = dict(spread_legs(order))
        for line in legs:
            symbol = line.split(", SymbolID=")[1].split(", OpenQty=")[0]
            shown = [n for n in numbers if n.attrs.get("data-label") == symbol]
            check(len(shown) == 1, f"leg {symbol} not shown")
            check(shown[0].attrs["data-open"] == str(logged(line, "OpenQty")), f"leg {symbol}: OpenQty")
            want = holding(sides.get(symbol, ""), leg=True)
            check(shown[0].attrs.get("data-holding") == want and f"{want} position {logged(line, 'OpenQty')} "
                  in shown[0].text(), f"leg {symbol} is not shown as {want}: {shown[0].text()!r}")
            check(shown[0].attrs["data-working"] == str(max(0, logged(line, "CloseWorkingOrders") - own)),
                  f"leg {symbol}: working closes before the order")
        return
    if not snapshots:
        check(not numbers and sec.all("p", "none"), "a position is shown that the log does not hold")
        return
    raised = [l for l in snapshots if "CloseCoveredWorking=" in l] or snapshots
    line = raised[-1]
    check(len(numbers) == 1, f"expected one position, found {len(numbers)}")
    n = numbers[0]
    for attr, name in (("data-open", "OpenQty"), ("data-yd", "YdPosition"), ("data-working", "CloseWorkingOrders"),
                       ("data-working-today", "CloseTWorkingOrders"), ("data-working-yd", "CloseYWorkingOrders")):
        check(n.attrs.get(attr) == str(logged(line, name)), f"{name}: page {n.attrs.get(attr)}, log {line!r}")
    want = holding(str(order["before"].get("Side", "")))
    check(n.attrs.get("data-holding") == want, f"the position is not shown as {want!r}")
    words = (want + " position " if want else "position ") + f"{logged(line, 'OpenQty')} "
    check(n.text().lower().startswith(words), f"the position's text does not start {words!r}: {n.text()!r}")
    covered = [l for l in lines if l.startswith("IsCovered : ")]
    if covered and (logged(covered[0].replace(" ,", ", "), "CoveredPosition") != 0):
        check(n.attrs.get("data-covered") == str(logged(covered[0].replace(" ,", ", "), "CoveredPosition")),
              "covered part")
    bars = sec.one("svg", "position")
    check(len(bars.all("g", "bar-position")) == 1 and len(bars.all("g", "bar-working")) == 1,
          "the position bar lacks a row")


def check_order(report, index, order, sec):
    key = order["LevelKey"]
    before = order["before"]
    check(sec.attrs.get("data-levelkey") == key, f"section {index} is of {sec.attrs.get('data-levelkey')!r}")
    check(sec.one("span", "levelkey").text() == key, "the header does not show the LevelKey")
    request = sec.one("p", "request")
    check(request.one("b", "symbol").text() == str(before.get("Symbol", "")), "the header's symbol")
    check(request.one("b", "qty").text() == str(before.get("OrderQty", "")), "the header's quantity")
    check(request.one("b", "code").text().split(" ")[0] == str(before.get("PositionEffect", "")),
          "the header's request code")
    side = {"B": "buy", "1": "buy", "S": "sell", "2": "sell"}.get(str(before.get("Side")))
    if side:
        check(request.one("b", "side").text().startswith(side), "the header's side")
        check(request.one("b", "side").attrs.get("data-holding") == holding(str(before.get("Side"))),
              "the header does not say long or short")
    legs = spread_legs(order)
    shown = [(l.attrs.get("data-symbol"), l.attrs.get("data-side"), l.attrs.get("data-qty"))
             for l in sec.all("span", "leg")]
    check(shown == [(sym, side, str(before.get("OrderQty", ""))) for sym, side in legs],
          f"spread legs {shown} != {legs}")
    check(sec.one("p", "outcome").text().strip(), "no sentence says what became of the order")
    key_lines = [l[len(LOG_PREFIX):] for l in report["log"]
                 if l.startswith(LOG_PREFIX + "LevelKey=" + key + ", ") and "PositionEffect = " in l]
    check(len(sec.all("p", "decision")) == len(key_lines), f"{len(key_lines)} branch lines, "
          f"{len(sec.all('p', 'decision'))} sentences")
    folded = sec.one("details").one("pre").text()
    for line in key_lines:
        check(line in folded, f"the branch line {line!r} is not in the folded log")

    want = expected_parts(report, order)
    rows = sec.one("table", "parts").all("tr", "part")
    got = [(r.attrs["data-kind"], r.attrs["data-qty"], r.attrs["data-effect"], r.attrs["data-key"]) for r in rows]
    check(got == want, f"parts {got} != report {want}")
    for (kind, qty, effect, pkey), row in zip(want, rows):
        check(row.one("td", "qty").text() == qty, f"quantity cell {row.one('td', 'qty').text()!r} != {qty}")
        words = row.one("td", "effect").text()
        if kind == "rest":
            check(words.startswith("not sent"), f"effect cell {words!r}")
        elif kind == "refused":
            check(words.startswith("refused"), f"effect cell {words!r}")
        else:
            name = EFFECT_WORDS.get(effect, "unchanged")
            check(words.startswith(("failed " if kind == "failed" else "") + name + " "), f"effect cell {words!r}")
        check(row.one("td", "key").all(cls="k")[0].text() == pkey, f"key cell of {pkey!r}")
    split = sec.one("svg", "split")
    bars = [(r.attrs["data-qty"], r.attrs["data-effect"], r.attrs["data-key"])
            for r in split.all("rect") if "data-part" in r.attrs]
    check(bars == [(q, e, k) for _, q, e, k in want if int(q or 0) > 0], f"split bar {bars} != {want}")
    for r in split.all("rect"):
        if "data-part" not in r.attrs:
            continue
        cls = r.attrs.get("class", "")
        kind, effect = r.attrs.get("data-kind"), r.attrs.get("data-effect")
        status = STATUS_CLASSES.get(kind)
        check(cls == (status or EFFECT_CLASSES.get(effect, "e-other")),
              f"a {kind} part of code {effect!r} is drawn as {cls!r}")
    check_position(report, order, sec)
    details = sec.all("details")
    check(len(details) == 1 and "open" not in details[0].attrs, "the log lines are not folded")
    check(details[0].one("summary").text().startswith("Log lines of this order"), "log summary")
    check(details[0].one("pre").text().strip(), "the order's log lines are empty")


def colour(text):
    text = text.lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return [int(text[i:i + 2], 16) / 255 for i in (0, 2, 4)]


def contrast(a, b):
    """WCAG contrast ratio of two colours."""
    def lum(c):
        r, g, bl = [x / 12.92 if x <= 0.03928 else ((x + 0.055) / 1.055) ** 2.4 for x in colour(c)]
        return 0.2126 * r + 0.7152 * g + 0.0722 * bl
    hi, lo = sorted((lum(a), lum(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def check_colours(dom):
    """Every label in a bar is readable on its colour, and every colour of a bar is in the legend."""
    css = "".join(st.text() for st in dom.all("style"))
    fills = {}
    for m in re.finditer(r"\.([\w-]+)\{fill:(#[0-9a-fA-F]{6}|#[0-9a-fA-F]{3})\b", css):
        fills.setdefault(m.group(1), m.group(2))
    for t in dom.all("text"):
        if "data-on" not in t.attrs:
            continue
        fg, bg = fills.get(t.attrs.get("class", "")), fills.get(t.attrs["data-on"])
        check(fg and bg, f"no colour for the label {t.text()!r}")
        check(contrast(fg, bg) >= 4.5, f"the label {t.text()!r} ({fg} on {bg}) cannot be read: "
              f"contrast {contrast(fg, bg):.2f}")
    legend = {li.attrs.get("data-class") for li in dom.one("ul", "legend").all("li")}
    for svg in dom.all("svg", "split") + dom.all("svg", "position"):
        for r in svg.all("rect"):
            cls = r.attrs.get("class", "")
            check(cls == "requested" or cls in legend, f"the colour {cls!r} is not in the legend")


def visible_text(node):
    """The text a reader sees without unfolding the log: no <details>, tooltips or scenario texts."""
    out = []
    for c in node.children:
        if isinstance(c, str):
            out.append(c)
        elif c.tag not in ("details", "title", "style") and "desc" not in c.attrs.get("class", "").split():
            out.append(visible_text(c))
    return "".join(out)


def order_block(account, symbol, key, side, order):
    """The host's order-block text that frees a claim: a spread's names both legs and both sides."""
    legs = spread_legs(order) if order else []
    if not legs:
        return f"{account}|{symbol}|{key}|{side}"
    code = {"B": 1, "S": 2}
    return f"{account}|{legs[0][0]}^{legs[1][0]}|{key}|{10 * code.get(legs[0][1], 0) + code.get(legs[1][1], 0)}"


def expected_claims(report):
    orders = {o["LevelKey"]: o for o in report["orders"]}
    want = []
    for account, records in report["positions"].items():
        for r in records:
            for name, side in (("LevelKeyCloseWorkingBuyOrders", 1), ("LevelKeyCloseWorkingSellOrders", 2),
                               ("LevelKeyCloseWorkingCovered", 0)):
                for element in [e for e in str(r.get(name, "")).split("|") if e]:
                    key, _, qty = element.rpartition(":")
                    block = order_block(account, r.get("Symbol", ""), key, side, orders.get(key)) if side else ""
                    want.append((key, qty, name, block))
    return want


def check_page(report, scenario, dom):
    sections = dom.all("section", "order")
    check(len(sections) == len(report["orders"]), f"{len(sections)} order sections, {len(report['orders'])} orders")
    keys = [o["LevelKey"] for o in report["orders"]]
    check(len(set(keys)) == len(keys), "this test needs a LevelKey per order")
    for i, (order, sec) in enumerate(zip(report["orders"], sections)):
        try:
            check_order(report, i, order, sec)
        except Failure as f:
            raise Failure(f"order {order['LevelKey']!r}: {f}")

    timeline = dom.one("section", id="timeline")
    commands = [r.one("td", "what").text() for r in timeline.all("tr")
                if set(r.attrs.get("class", "").split()) & {"tl-command", "tl-child", "tl-fail"}]
    check(commands == [c["topic"] for c in report["commands"]], f"timeline {commands}")
    routed = [r for r in timeline.all("tr", "tl-route")]
    check(len(routed) == len(report["orders"]), "the timeline lacks a routed order")
    times = [int(r.attrs["data-us"]) for r in timeline.all("tr") if "data-us" in r.attrs]
    check(times == sorted(times), "the timeline is not in time order")

    want = []
    for account, records in scenario.get("positions", {}).items():
        for r, start in enumerate(records):
            end = report["positions"][account][r]
            rows = [(name, str(start.get(name, "")), str(end.get(name, ""))) for name in WORKING_LISTS
                    if start.get(name, "") != "" or end.get(name, "") != ""]
            want.extend(rows)
    working = dom.one("section", id="working")
    list_rows = [r for t in working.all("table", "lists") for r in t.all("tr") if "data-list" in r.attrs]
    got = [(r.attrs["data-list"], r.one("td", "before").attrs["data-value"], r.one("td", "after").attrs["data-value"])
           for r in list_rows]
    check(got == want, f"working lists {got} != {want}")
    for r in list_rows:
        chips = [c.text() for c in r.one("td", "after").all("span", "chip")]
        value = r.one("td", "after").attrs["data-value"]
        check(chips == [e for e in value.split("|") if e], f"chips {chips} of {value!r}")
    claims = [(r.attrs["data-key"], r.attrs["data-qty"], r.attrs["data-list"], r.attrs["data-orderblock"])
              for r in working.all("tr", "held")]
    check(claims == expected_claims(report), f"claims held at the end {claims} != {expected_claims(report)}")
    for r in working.all("tr", "held"):
        block = r.attrs["data-orderblock"]
        check((block and block in r.text()) or (not block and "covered" in r.text()),
              f"the claim {r.attrs['data-key']} does not say what frees it: {r.text()!r}")

    check_colours(dom)
    seen = visible_text(dom.one("body"))
    for raw in RAW_TEXTS:
        check(raw not in seen, f"{raw!r} stands outside the folded log: "
              f"...{seen[max(0, seen.find(raw) - 80):seen.find(raw) + 80]!r}...")


def check_orderblocks_free(args, path, report, out):
    """Played after the scenario, the order blocks the page names leave only covered claims."""
    blocks = sorted({c[3] for c in expected_claims(report) if c[3]})
    if not blocks:
        return
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    scenario["steps"] += [{"orderblock": b} for b in blocks]
    name = os.path.splitext(os.path.basename(path))[0]
    freed, freed_json = (os.path.join(out, name + ext) for ext in ("-freed.json", "-freed.report.json"))
    with open(freed, "w", encoding="utf-8") as f:
        json.dump(scenario, f)
    run = subprocess.run([args.run_win, args.replay, freed, "--json", freed_json], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=300)
    check(run.returncode == 0, f"replay with the order blocks exited {run.returncode}")
    with open(freed_json, encoding="utf-8") as f:
        left = [c for c in expected_claims(json.load(f)) if c[3]]
    check(not left, f"the order blocks {blocks} the page names leave {left}")


def check_fields_as_text(scenario, dom):
    """The scenario's HTML must arrive as text: no element made of it, every text shown."""
    check(not dom.all("script") and not dom.all("img") and not dom.all("i"), "markup from the scenario was parsed")
    check(not [b for b in dom.all("b") if b.text() == "bold"], "markup from the scenario was parsed")
    body = dom.one("body").text()
    order = scenario["steps"][0]["order"]
    for text in (scenario["description"], scenario["system_name"], order["LevelKey"],
                 "USERKEY1=" + order["UserKey1"], "STRATEGY=" + order["Strategy"]):
        check(text in body, f"{text!r} is not shown as text")
    check(dom.one("section", "order").one("span", "levelkey").text() == order["LevelKey"], "the LevelKey as text")


def scenarios(paths):
    found = []
    for p in paths:
        if os.path.isdir(p):
            found += sorted(f for f in glob.glob(os.path.join(p, "*.json")) if not f.endswith(".expected.json"))
        else:
            found.append(p)
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--run-win", required=True)
    ap.add_argument("--replay", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--fields-case")
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    files = scenarios(args.paths) + ([args.fields_case] if args.fields_case else [])
    failed = 0
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        json_out, html_out = (os.path.join(os.path.abspath(args.out), name + ext) for ext in (".json", ".html"))
        png = os.path.join(os.path.abspath(args.out), name + ".png")
        for f in (json_out, html_out, png):
            if os.path.exists(f):
                os.remove(f)
        try:
            run = subprocess.run([args.run_win, args.replay, os.path.abspath(path), "--json", json_out,
                                  "--html", html_out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            check(run.returncode == 0, f"replay exited {run.returncode}: {run.stderr.decode(errors='replace')}")
            with open(json_out, encoding="utf-8") as f:
                report = json.load(f)
            with open(path, encoding="utf-8") as f:
                scenario = json.load(f)
            with open(html_out, encoding="utf-8") as f:
                raw = f.read()
            check("<script" not in raw.lower(), "the page holds a script")
            url = "file://" + html_out
            chromium(["--window-size=1150,1600", "--screenshot=" + png, url])
            with open(png, "rb") as f:
                check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
            dom = parse(chromium(["--dump-dom", url]))
            check(dom.all("section", "order") or not report["orders"], "the rendered page has no order section")
            check_self_contained(raw, dom)
            check_page(report, scenario, dom)
            if path == args.fields_case:
                check_fields_as_text(scenario, dom)
            check_orderblocks_free(args, os.path.abspath(path), report, os.path.abspath(args.out))
            print(f"ok   {name}: {len(report['orders'])} orders, screenshot {png}")
        except (Failure, subprocess.TimeoutExpired, OSError, ValueError, KeyError) as e:
            failed += 1
            print(f"FAIL {name}: {type(e).__name__}: {e}")
    print(f"html pages: {len(files) - failed} of {len(files)} as the reports say")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
