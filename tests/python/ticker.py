"""A Python thread that ticks every millisecond while a call runs: with the GIL held
for the whole call there would be no tick inside it."""

import threading
import time


def ticks_during(call):
    """Runs call() beside a ticking thread; returns (ticks inside the call, its seconds)."""
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.02)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    stop.set()
    ticker.join()
    return sum(start < t < end for t in ticks), end - start
