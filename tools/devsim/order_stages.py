#!/usr/bin/env python3
"""Joins the order load's per-order times (devsim order-load --times) with the centre's
order trace (HZN_ORDER_TRACE) and prints where the orders spent their time, stage by
stage, for all orders and for the slowest 1 % (publish to the device's first push frame).

  order_stages.py ORDER_TIMES ORDER_TRACE
"""
import collections
import sys


def pct(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    times_path, trace_path = sys.argv[1], sys.argv[2]
    orders = {}
    for line in open(times_path):
        number, published, pushed, done = line.split()
        orders[number] = {"publish": int(published), "device": int(pushed) or None, "done": int(done)}
    first = collections.defaultdict(dict)
    counts = collections.defaultdict(collections.Counter)
    try:
        for line in open(trace_path):
            parts = line.split()
            if len(parts) != 3:
                continue
            ns, stage, key = int(parts[0]), parts[1], parts[2]
            if key not in orders:
                continue
            counts[key][stage] += 1
            first[key].setdefault(stage, ns)
    except FileNotFoundError:
        print("order stages: no trace", trace_path)
        return
    stages = [
        ("broker to receiver", "publish", "received"),
        ("receiver to window thread", "received", "window"),
        ("window thread to acknowledged", "window", "acked"),
        ("acknowledged to push (busy queue included)", "acked", "push"),
        ("in the busy queue", "busy", "dequeued"),
        ("push written to device receipt", "push", "device"),
        ("device receipt to result handled", "device", "result"),
        ("result post over HTTP", "post", "posted"),
    ]

    def span(o, t, a, b):
        x = o.get(a) if a in o else t.get(a)
        y = o.get(b) if b in o else t.get(b)
        return None if x is None or y is None else (y - x) / 1e6

    latency = {n: (o["device"] - o["publish"]) / 1e6 for n, o in orders.items() if o["device"]}
    ranked = sorted(latency, key=latency.get)
    slow = set(ranked[int(len(ranked) * 0.99):]) if ranked else set()
    for title, chosen in (("all orders", set(latency)), ("slowest 1 %", slow)):
        print(f"order stages, {title} ({len(chosen)}): p50 / p99 / max in ms")
        for name, a, b in stages:
            values = [v for n in chosen if (v := span(orders[n], first[n], a, b)) is not None]
            if values:
                print(f"  {name:45s} {pct(values, 0.5):10.2f} {pct(values, 0.99):10.2f} {max(values):10.2f}"
                      f"  ({len(values)})")
        busy = sum(1 for n in chosen if counts[n]["busy"])
        resent = sum(1 for n in chosen if counts[n]["resend"])
        timed_out = sum(1 for n in chosen if counts[n]["timeout"])
        print(f"  went to the busy queue {busy}, resent {resent} (resends {sum(counts[n]['resend'] for n in chosen)}),"
              f" timed out {timed_out}")
    never = [n for n, o in orders.items() if not o["device"]]
    if never:
        print(f"never pushed: {len(never)}, e.g. {never[:3]}")


if __name__ == "__main__":
    main()
