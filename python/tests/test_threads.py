"""Ctrl+C, the GIL and several Python threads, against the simulated
instrument paced like the real one."""

import _thread
import os
import signal
import threading
import time

import pytest

import specscan
from conftest import ACK, PREPARE, START, sent


@pytest.fixture(autouse=True)
def python_handles_ctrl_c():
    """A program that a shell starts in the background inherits SIGINT
    ignored, and Python then turns no Ctrl+C into KeyboardInterrupt; at a
    terminal it does, so these tests make it so wherever they run."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.fixture
def paced():
    with specscan.Simulator(realtime=True) as simulator:
        with specscan.Spectrometer(simulator.port) as spectrometer:
            yield simulator, spectrometer


def interrupt_when(ready):
    """Delivers Ctrl+C to the main thread once ready() is true."""

    def run():
        while not ready():
            os.sched_yield()
        _thread.interrupt_main()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


def test_ctrl_c_ends_a_series_at_once_and_the_next_call_works(paced):
    sim, spectrometer = paced
    second = threading.Event()
    received = []
    interrupter = interrupt_when(second.is_set)
    with pytest.raises(KeyboardInterrupt):
        for s in spectrometer.series(50, integration_time_ms=200.0):
            received.append(s.index)
            if s.index == 2:
                second.set()  # Ctrl+C comes while spectrum 3 is exposed
    interrupter.join()
    assert received == [1, 2]
    acks = sent(sim, ACK)
    assert acks == 2
    s = spectrometer.acquire(integration_time_ms=1.0)
    assert (s.index, s.integration_time_ms) == (1, 1.0)
    assert sent(sim, ACK) == acks


def test_ctrl_c_ends_a_long_acquire(paced):
    sim, spectrometer = paced
    prepared = sent(sim, PREPARE)
    # Ctrl+C once the instrument has started exposing.
    interrupter = interrupt_when(lambda: sent(sim, START) > 0)
    with pytest.raises(KeyboardInterrupt):
        spectrometer.acquire(integration_time_ms=8000.0)
    interrupter.join()
    assert sent(sim, PREPARE) == prepared + 1
    assert spectrometer.acquire(integration_time_ms=1.0).integration_time_ms == 1.0


def test_other_threads_run_during_an_exposure(paced):
    _, spectrometer = paced
    done = threading.Event()
    counts = []

    def count():
        n = 0
        while not done.is_set():
            n += 1
        counts.append(n)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        spectrometer.acquire(integration_time_ms=500.0)
    finally:
        done.set()
        counter.join()
    # With the GIL held for the exposure the counter would not have moved.
    assert counts[0] > 100_000


def test_two_threads_take_turns_on_one_spectrometer(sim, spectrometer):
    results = {}

    def run(name, count):
        results[name] = [s.index for s in spectrometer.series(count, integration_time_ms=1.0)]

    threads = [threading.Thread(target=run, args=(name, 20)) for name in "ab"]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {"a": list(range(1, 21)), "b": list(range(1, 21))}
    assert sent(sim, PREPARE) == 2


def test_a_call_inside_its_own_series_loop_ends_that_series(sim, spectrometer):
    series = spectrometer.series(3, integration_time_ms=1.0)
    with pytest.raises(specscan.Error, match="ended by a later call"):
        for s in series:
            assert spectrometer.acquire(2.0).integration_time_ms == 2.0
    assert sent(sim, PREPARE) == 2
    assert spectrometer.acquire(1.0).index == 1


@pytest.mark.parametrize("end", ["stop", "close"])
def test_another_thread_ends_a_series_within_a_spectrum(paced, end):
    sim, spectrometer = paced
    received = []
    second = threading.Event()

    def run():
        for s in spectrometer.series(50, integration_time_ms=200.0):
            received.append(s.index)
            if s.index == 2:
                second.set()

    runner = threading.Thread(target=run)
    runner.start()
    assert second.wait(30)
    getattr(spectrometer, end)()
    # The whole series would take half a minute more; it ends with the
    # spectrum that was on its way, and its loop ends quietly.
    runner.join(10)
    assert not runner.is_alive()
    assert received in ([1, 2], [1, 2, 3])
    assert sent(sim, ACK) <= 2  # the one for spectrum 3 may or may not have gone
    if end == "stop":
        assert spectrometer.acquire(1.0).integration_time_ms == 1.0
    else:
        with pytest.raises(specscan.Error, match="closed"):
            spectrometer.acquire(1.0)


def test_a_left_series_loop_whose_generator_is_kept_asks_for_nothing_more(sim, spectrometer):
    series = spectrometer.series(1000, integration_time_ms=1.0)
    for s in series:
        if s.index == 3:
            break
    time.sleep(0.2)  # the spectrum on its way, if any, has come
    before = sim.statistics()
    time.sleep(0.3)
    after = sim.statistics()
    assert after["spectra_sent"] == before["spectra_sent"] <= 4
    assert sent(sim, ACK) == 3
    # The next call from this thread ends that series and runs.
    assert spectrometer.acquire(2.0).integration_time_ms == 2.0
    assert sent(sim, ACK) == 3
    with pytest.raises(specscan.Error, match="ended by a later call"):
        next(series)


def test_stop_inside_the_loop_ends_it_quietly(sim, spectrometer):
    received = [s.index for s in spectrometer.series(100, integration_time_ms=1.0)
                if s.index < 3 or spectrometer.stop()]
    assert received[:2] == [1, 2] and len(received) <= 3
    assert sent(sim, ACK) <= 3
    assert spectrometer.acquire(1.0).index == 1


@pytest.mark.parametrize("exposure_ms, after_s", [(1.0, 0.15), (400.0, 0.1)])
def test_ctrl_c_before_a_spectrum_came_and_the_next_call_works(paced, exposure_ms, after_s):
    sim, spectrometer = paced
    # Ctrl+C comes while the spectrum is on the paced line (about 360 ms) or
    # still being exposed.
    started = []

    def due():
        if sent(sim, START) == 0:
            return False
        if not started:
            started.append(time.monotonic())
        return time.monotonic() - started[0] > after_s

    interrupter = interrupt_when(due)
    with pytest.raises(KeyboardInterrupt):
        spectrometer.acquire(integration_time_ms=exposure_ms)
    interrupter.join()
    # The rest of that spectrum may still come after the port is opened
    # again; it is not taken for the identification reply.
    s = spectrometer.acquire(integration_time_ms=2.0)
    assert (s.index, s.integration_time_ms) == (1, 2.0)


@pytest.mark.parametrize("how", ["ctrl_c", "thrown_in"])
def test_ctrl_c_in_an_unpaced_series_leaves_the_next_calls_working(sim, spectrometer, how):
    # Unpaced, the spectra come faster than the loop takes them, so Ctrl+C
    # mostly lands between the native call's return and the loop's next line;
    # thrown in at the yield it lands there every time.
    series = spectrometer.series(32767, integration_time_ms=1.0)
    with pytest.raises(KeyboardInterrupt):
        if how == "thrown_in":
            next(series), next(series)
            series.throw(KeyboardInterrupt)
        received = []
        interrupter = interrupt_when(lambda: len(received) >= 20)
        for s in series:
            received.append(s.index)
    if how == "ctrl_c":
        interrupter.join()
    s = spectrometer.acquire(integration_time_ms=2.0)
    assert (s.index, s.series_length, s.integration_time_ms) == (1, 1, 2.0)
    assert [s.index for s in spectrometer.series(3, integration_time_ms=1.0)] == [1, 2, 3]
