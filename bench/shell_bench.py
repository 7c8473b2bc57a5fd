#!/usr/bin/python3
"""What the resident program costs, beside a minimal WebKitGTK program in the same run
(run inside run-with-x.sh).

  shell_bench.py <webkit_peer> --build LABEL DROVANEL [ENGINE_BENCH] [--build ...]
                 [--rounds R] [--runs N] [--idle-seconds S] [--settle-seconds T]

With two builds (before and after a change) both are measured in the same rounds, interleaved
with the peer, so that a loaded machine weighs on each the same.
Each round measures every program one after the other, the same way:
- cold start: from process start to the first paint of the main window's page (the first
  capture where the page background covers a good part of the window and something shows on it), with fresh data and WebKit folders; warm start: the
  same folders again, the median of N starts;
- PSS of the program and of every process it started (WebKit's web and network processes),
  from /proc/PID/smaps_rollup, once all its windows exist, after the rest below;
- after T seconds of rest (default 30: the page set's script engine finishes its start-up work,
  collections and JIT, in the first half minute, which the peer without script has not got),
  idle CPU over S seconds with the main window shown, then hidden (the program: closed to the
  tray; the peer: unmapped), from each thread's scheduler CPU time in ns, with each thread's
  wake-ups (voluntary context switches) and CPU µs per second.
Every row is printed as min/median/max over the rounds, with the ratio of the medians.
With a build's ENGINE_BENCH, the hotkey rows come from that benchmark's press-to-first-injected-
event latency and the bare XGrabKey + XTest floor pressed in the same loop, one repetition per
round, interleaved; each round's p99 is also shown against its own floor's.
"""
import json, os, shutil, statistics, subprocess, sys, tempfile, time

import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk

TITLE = '德洛瓦 Drovanel'
PEER_TITLE = 'webkit-peer'
BACKGROUND = (14, 16, 21)
# The peer's page: the program's background with some text, so that its first paint is seen
# the same way.
PEER_PAGE = '''<!doctype html><html><head><meta charset="utf-8"><title>peer</title>
<style>body{margin:0;background:rgb(14,16,21);color:#e6e8ee;font:15px sans-serif}
h1{margin:32px;font-size:22px}p{margin:0 32px}</style></head>
<body><h1>宏库</h1><p>一个本地页面。</p></body></html>
'''


def arg(name, default, conv=int):
    return conv(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def builds():
    """[(label, drovanel, engine bench or None)] from the --build options."""
    out, argv = [], sys.argv
    for i, a in enumerate(argv):
        if a == '--build':
            rest = [x for x in argv[i + 1:i + 4]]
            label, exe = rest[0], rest[1]
            bench = rest[2] if len(rest) > 2 and not rest[2].startswith('--') else None
            out.append((label, exe, bench))
    return out


def find_window(title):
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                         capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def geometry(wid):
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', str(wid)],
                         capture_output=True, text=True).stdout
    g = dict(line.split('=') for line in out.split())
    return int(g['X']), int(g['Y']), int(g['WIDTH']), int(g['HEIGHT'])


def painted(x, y, w, h):
    """The page has painted: a good part of the window shows the page background and something
    else shows on it. Before the web view draws, the window shows the toolkit's own background
    (not the page's), which is not the page's first paint."""
    root = Gdk.get_default_root_window()
    pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    if pb is None:
        return False
    px, stride, n = pb.get_pixels(), pb.get_rowstride(), pb.get_n_channels()
    background = other = 0
    for yy in range(0, h, 16):
        for xx in range(0, w, 16):
            o = yy * stride + xx * n
            if abs(px[o] - BACKGROUND[0]) + abs(px[o + 1] - BACKGROUND[1]) + abs(px[o + 2] - BACKGROUND[2]) > 24:
                other += 1
            else:
                background += 1
    return other > 0 and background >= (background + other) // 4


def family(pid):
    pids = [pid]
    for p in sorted(os.listdir('/proc'), key=lambda s: (len(s), s)):
        if p.isdigit():
            try:
                with open('/proc/%s/stat' % p) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                if int(fields[1]) in pids:
                    pids.append(int(p))
            except OSError:
                pass
    return pids


def name(pid):
    with open('/proc/%d/comm' % pid) as f:
        return f.read().strip()


def pss_kb(pid):
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            if line.startswith('Pss:'):
                return int(line.split()[1])
    return 0


def thread_samples(pids):
    """(process, thread name, tid) -> (CPU time in ns, voluntary context switches) so far.
    The CPU time is the scheduler's own count (the first field of schedstat), exact to the
    nanosecond where /proc/PID/stat counts 10 ms ticks. Each voluntary switch is a sleep that
    something ended, so their rate is the thread's wake-ups (preemptions on a loaded machine
    are not counted)."""
    out = {}
    for pid in pids:
        try:
            proc = name(pid)
            tids = os.listdir('/proc/%d/task' % pid)
        except OSError:
            continue
        for tid in tids:
            base = '/proc/%d/task/%s/' % (pid, tid)
            try:
                with open(base + 'comm') as f:
                    comm = f.read().strip()
                with open(base + 'schedstat') as f:
                    ns = int(f.read().split()[0])
                n = 0
                with open(base + 'status') as f:
                    for line in f:
                        if line.startswith('voluntary_ctxt_switches:'):
                            n = int(line.split()[1])
            except (OSError, ValueError, IndexError):
                continue  # gone meanwhile
            if comm == proc and int(tid) != pid:
                comm += ' (unnamed)'  # a thread that kept the name it was started with
            out[(proc, comm, int(tid))] = (ns, n)
    return out


class Program:
    def __init__(self, label, argv, title, hide):
        self.label, self.argv, self.title, self.hide = label, argv, title, hide

    def start(self, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/data',
                   XDG_CACHE_HOME=home + '/cache', XDG_CONFIG_HOME=home + '/config')
        t0 = time.monotonic()
        proc = subprocess.Popen(self.argv, env=env, stderr=subprocess.DEVNULL)
        wid = None
        while wid is None and time.monotonic() - t0 < 30:
            wid = find_window(self.title)
            if wid is None:
                time.sleep(0.005)
        if wid is None:
            raise RuntimeError('%s: no window' % self.label)
        x, y, w, h = geometry(wid)
        while not painted(x, y, w, h) and time.monotonic() - t0 < 30:
            time.sleep(0.005)
        return proc, wid, time.monotonic() - t0


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    time.sleep(0.5)


def hide_main(wid):
    # Closed through the window manager (openbox closes on Alt+F4): hidden to the tray.
    subprocess.run(['xdotool', 'windowactivate', '--sync', str(wid), 'key', 'alt+F4'])


def hide_peer(wid):
    subprocess.run(['xdotool', 'windowunmap', '--sync', str(wid)])


def idle(proc, seconds):
    """CPU share of one core and, per thread name, (wake-ups/s, CPU µs/s). The threads are
    looked at every second, so one that ends within the window counts up to its last look; one
    that starts in it counts from zero."""
    t0 = thread_samples(family(proc.pid))
    t1 = dict(t0)
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        time.sleep(min(1.0, left))
        t1.update(thread_samples(family(proc.pid)))
    threads = {}
    for key, (ns, n) in t1.items():
        ns0, n0 = t0.get(key, (0, 0))
        wakes, us = threads.get(key[:2], (0.0, 0.0))
        threads[key[:2]] = (wakes + (n - n0) / seconds, us + (ns - ns0) / 1e3 / seconds)
    share = sum(us for _, us in threads.values()) / 1e4  # µs per s → % of a core
    return share, threads


def measure(prog, runs, idle_s, settle_s):
    out = {}
    home = tempfile.mkdtemp(prefix='drovanel-bench-')
    proc, wid, out['cold start → first paint, ms'] = prog.start(home)
    stop(proc)
    warm = []
    for _ in range(runs):
        proc, wid, paint = prog.start(home)
        warm.append(paint)
        stop(proc)
    out['warm start → first paint, ms'] = statistics.median(warm)
    for k in ('cold start → first paint, ms', 'warm start → first paint, ms'):
        out[k] *= 1e3

    proc, wid, _ = prog.start(home)
    time.sleep(max(settle_s, 3))
    parts = {}
    for pid in family(proc.pid):
        parts[name(pid)] = parts.get(name(pid), 0) + pss_kb(pid) / 1024
    out['PSS, every process, MB'] = sum(parts.values())
    out['pss parts'] = parts
    out['idle CPU, main shown, % of a core'], out['threads shown'] = idle(proc, idle_s)
    prog.hide(wid)
    time.sleep(3)
    out['idle CPU, main hidden, % of a core'], out['threads hidden'] = idle(proc, idle_s)
    stop(proc)
    shutil.rmtree(home, ignore_errors=True)
    return out


def spread(values):
    return '%8.2f %8.2f %8.2f' % (min(values), statistics.median(values), max(values))


def run_engine_bench(engine_bench, name_filter):
    """The iteration runs of the engine benchmark's matching cases, by name, or None."""
    out = tempfile.mktemp(prefix='drovanel-hotkey-', suffix='.json')
    res = subprocess.run([engine_bench, '--benchmark_filter=' + name_filter,
                          '--benchmark_out=' + out, '--benchmark_out_format=json'],
                         capture_output=True, text=True)
    try:
        with open(out) as f:
            data = json.load(f)
        os.unlink(out)
    except (OSError, ValueError):
        print('hotkey: the engine benchmark gave no figures: %s' % res.stderr.strip()[-300:])
        return None
    return {b['name']: b for b in data['benchmarks'] if b.get('run_type') == 'iteration'}


def hotkey_round(engine_bench):
    """One repetition: {'floor': (p50, p99), 'program': (p50, p99)} of press → first injected
    event for the macro, and the bare floor, or None. The floor is the one pressed in the same
    loop as the macro's hotkey; a benchmark that has none beside it measures it after."""
    runs = run_engine_bench(engine_bench, 'BM_HotkeyLatency/0/0')
    if not runs:
        return None
    b = next(iter(runs.values()))
    got = {'program': (b['first_p50_us'], b['first_p99_us'])}
    if 'floor_p50_us' in b:
        got['floor'] = (b['floor_p50_us'], b['floor_p99_us'])
    if 'floor_delivery_p99_us' in b:
        got['delivery'] = b['floor_delivery_p99_us']
    elif (bare := run_engine_bench(engine_bench, 'BM_HotkeyBareGrab/0')):
        f = next(iter(bare.values()))
        got['floor'] = (f['p50_us'], f['p99_us'])
    return got if 'program' in got and 'floor' in got else None


def table(columns, rows, pairs):
    """columns: [(label, [per-round dict])]; rows: keys; pairs: (i, j) for the ratio of the
    medians of column i to column j."""
    short = [label.split(' ')[0][:8] for label, _ in columns]
    print('%-40s ' % '' + ' | '.join('%-26s' % label for label, _ in columns) +
          ''.join(' | %s÷%s' % (short[i], short[j]) for i, j in pairs))
    print('%-40s ' % '(min / median / max)' +
          ' | '.join('     min   median      max' for _ in columns))
    for key in rows:
        vals = [[m[key] for m in ms if key in m] for _, ms in columns]
        if not any(vals):
            continue
        med = [statistics.median(v) if v else None for v in vals]
        ratios = ''.join(' | ' + ('%5.2f×' % (med[i] / med[j] if med[j] else float('inf'))
                                  if med[i] is not None and med[j] is not None else '      ')
                         for i, j in pairs)
        print('%-40s ' % key + ' | '.join(spread(v) if v else '%26s' % '' for v in vals) +
              ratios)


def main():
    peer = sys.argv[1]
    rounds = arg('--rounds', 3)
    runs = arg('--runs', 5)
    idle_s = arg('--idle-seconds', 60)
    settle_s = arg('--settle-seconds', 30)
    page_dir = tempfile.mkdtemp(prefix='drovanel-peer-')
    page = os.path.join(page_dir, 'index.html')
    with open(page, 'w') as f:
        f.write(PEER_PAGE)
    built = builds()
    programs = [Program('minimal WebKitGTK', [peer, page, PEER_TITLE], PEER_TITLE, hide_peer)]
    programs += [Program(label, [exe], TITLE, hide_main) for label, exe, _ in built]
    with open('/proc/loadavg') as f:
        print('load average at start: %s' % ' '.join(f.read().split()[:3]))
    print('CPUs: %s' % ','.join(str(c) for c in sorted(os.sched_getaffinity(0))))
    print('rest before the PSS and idle readings: %d s; idle windows: %d s' % (max(settle_s, 3), idle_s))
    results = {p.label: [] for p in programs}
    hotkeys = {label: [] for label, _, bench in built if bench}
    for r in range(rounds):
        # Each round in a different order, so that no build always follows the same one.
        order = programs[:1] + (programs[1:] if r % 2 == 0 else programs[:0:-1])
        for p in order:
            results[p.label].append(measure(p, runs, idle_s, settle_s))
        for label, _, bench in (built if r % 2 == 0 else built[::-1]):
            if bench and (got := hotkey_round(bench)):
                hotkeys[label].append(got)
    with open('/proc/loadavg') as f:
        print('load average at end:   %s' % ' '.join(f.read().split()[:3]))

    print('\n%d rounds' % rounds)
    n = len(programs)
    pairs = [(i, 0) for i in range(1, n)] + ([(2, 1)] if n == 3 else [])
    table([(p.label, results[p.label]) for p in programs],
          ('PSS, every process, MB', 'idle CPU, main hidden, % of a core',
           'idle CPU, main shown, % of a core', 'warm start → first paint, ms',
           'cold start → first paint, ms'), pairs)
    if any(hotkeys.values()):
        cols = []
        for label, got in hotkeys.items():
            cols.append(('floor (%s)' % label, [{'p50': g['floor'][0], 'p99': g['floor'][1]}
                                               for g in got]))
            cols.append((label, [dict({'p50': g['program'][0], 'p99': g['program'][1],
                                       'p99 ÷ floor p99 of its round':
                                       g['program'][1] / g['floor'][1] if g['floor'][1] else 0},
                                      **({'p99 ÷ delivery-only p99 of its round':
                                          g['program'][1] / g['delivery']}
                                         if g.get('delivery') else {}))
                                 for g in got]))
        print('\nhotkey press → first injected event, µs, beside the floor (bare XGrabKey + '
              'XTest) measured in the same round')
        print('(the floor: a bare client grabbing the key and answering with one XTest notch, '
              'timed to the notch; a benchmark build without it times the grab\'s delivery alone;'
              ' "delivery-only": the same press to the bare grab\'s delivery)')
        pairs = [(i + 1, i) for i in range(0, len(cols), 2)]
        if len(cols) == 4:
            pairs.append((3, 1))
        table(cols, ('p50', 'p99', 'p99 ÷ floor p99 of its round',
                     'p99 ÷ delivery-only p99 of its round'), pairs)

    for label, ms in results.items():
        last = ms[-1]
        print('\n%s, last round:' % label)
        for proc_name, mb in sorted(last['pss parts'].items(), key=lambda kv: -kv[1]):
            print('  PSS %-24s %7.1f MB' % (proc_name, mb))
        for what in ('hidden', 'shown'):
            threads = sorted(last['threads ' + what].items(), key=lambda kv: (-kv[1][0], -kv[1][1]))
            print('  main %s: %.1f wake-ups/s in all, %.0f µs CPU/s in all' % (
                what, sum(w for w, _ in last['threads ' + what].values()),
                sum(us for _, us in last['threads ' + what].values())))
            print('    %-20s %-24s %9s %11s' % ('process', 'thread', 'wakes/s', 'CPU µs/s'))
            for (proc_name, comm), (w, us) in threads:
                if w >= 0.05 or us >= 1:
                    print('    %-20s %-24s %9.2f %11.1f' % (proc_name, comm, w, us))


if __name__ == '__main__':
    main()
