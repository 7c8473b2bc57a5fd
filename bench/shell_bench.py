#!/usr/bin/python3
"""What the resident program costs, beside a minimal WebKitGTK program in the same run
(run inside run-with-x.sh).

  shell_bench.py <webkit_peer> --build LABEL DROVANEL [ENGINE_BENCH] [--env VAR=VALUE ...]
                 [--build ...] [--rounds R] [--runs N] [--idle-seconds S] [--settle-seconds T]
                 [--start-only]

A build's --env options are set in its environment (the same program with and without a
setting is two builds); --start-only measures the start-up rows alone.

With two builds (before and after a change) both are measured in the same rounds, interleaved
with the peer, so that a loaded machine weighs on each the same.
Each round measures every program one after the other, the same way:
- cold start: from process start to the main window's page content, with fresh data and
  WebKit folders; warm start: the same folders again, the median of N starts. The content is
  seen the same way in both programs: the first capture of the window's own area (inside the
  window manager's frame) in which text or drawn elements stand apart from the background, so
  that neither the toolkit's empty window nor a web view that has drawn only its background
  (the program's dark view, the peer's white one) counts;
- the CPU time of the program and every process it started in the first 4 s of a warm start,
  and of its web process alone;
- PSS of the program and of every process it started (WebKit's web and network processes),
  from /proc/PID/smaps_rollup, once all its windows exist, after the rest below, and their
  private memory (USS), which other programs on the machine do not sway;
- after T seconds from the start (default 30: the page set's script engine finishes its start-up work,
  collections and JIT, in the first half minute, which the peer without script has not got),
  idle CPU over S seconds with the main window shown, then hidden (the program: closed to the
  tray; the peer: unmapped), from each thread's scheduler CPU time in ns, with each thread's
  wake-ups (voluntary context switches) and CPU µs per second.
Every row is printed as min/median/max over the rounds, with the ratio of the medians.
With a build's ENGINE_BENCH, the hotkey rows come from that benchmark's press-to-first-injected-
event latency and the bare XGrabKey + XTest floor pressed in the same loop, one repetition per
round, interleaved; each round's p99 is also shown against its own floor's.
"""
import collections, ctypes, ctypes.util, functools, json, os, shutil, statistics, subprocess, sys, tempfile
import time

TITLE = '德洛瓦 Drovanel'
PEER_TITLE = 'webkit-peer'
# Content: pixels with a colour channel this far from the background's (text, icons, the
# edges of drawn elements; a faint gradient or an anti-aliased fringe stays under it).
INK_CONTRAST = 48
# The page's content shows once this much of it does: a quarter of the peer's two lines of text
# (about 1,200 pixels' worth); the program's first frame of its mounted page has some 20,000.
INK_PIXELS = 300
# The peer's page: the program's background with some text, so that its content is seen the
# same way.
PEER_PAGE = '''<!doctype html><html><head><meta charset="utf-8"><title>peer</title>
<style>body{margin:0;background:rgb(14,16,21);color:#e6e8ee;font:15px sans-serif}
h1{margin:32px;font-size:22px}p{margin:0 32px}</style></head>
<body><h1>宏库</h1><p>一个本地页面。</p></body></html>
'''


def arg(name, default, conv=int):
    return conv(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def builds():
    """[(label, drovanel, engine bench or None, environment)] from the --build options, each
    with the --env VAR=VALUE options that follow it."""
    out, argv = [], sys.argv
    for i, a in enumerate(argv):
        if a == '--build':
            rest = [x for x in argv[i + 1:i + 4]]
            label, exe = rest[0], rest[1]
            bench = rest[2] if len(rest) > 2 and not rest[2].startswith('--') else None
            out.append((label, exe, bench, {}))
        elif a == '--env' and out:
            var, _, value = argv[i + 1].partition('=')
            out[-1][3][var] = value
    return out


def find_window(title):
    out = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                         capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


@functools.cache
def screen():
    return Screen()


class _XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class Screen:
    """Captures of a window's own area (inside the window manager's frame), straight from the
    X server: a few ms for the main window, where a capture through GDK's pixbufs takes ~100 ms
    on a loaded machine, too coarse a clock for a start-up."""
    Z_PIXMAP, ALL_PLANES = 2, 0xFFFFFFFF

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library('X11'))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XFree.argtypes = [ctypes.c_void_p]
        # A window that is gone or not viewable yet answers with an error, which would end
        # this process under Xlib's default handler.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, event: 0)
        x.XSetErrorHandler(self._on_error)
        self.x, self.display = x, x.XOpenDisplay(None)

    def capture(self, wid):
        """(pixels, bytes per pixel) of the window, 32-bit pixels with the colour channels in
        the first three bytes, or None."""
        x, u = self.x, ctypes.c_uint
        root, pos, w, h, border, depth = ctypes.c_ulong(), ctypes.c_int(), u(), u(), u(), u()
        if not x.XGetGeometry(self.display, wid, ctypes.byref(root), ctypes.byref(pos),
                              ctypes.byref(pos), ctypes.byref(w), ctypes.byref(h),
                              ctypes.byref(border), ctypes.byref(depth)):
            return None
        image = x.XGetImage(self.display, wid, 0, 0, w, h, self.ALL_PLANES, self.Z_PIXMAP)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError('a %d-bit screen; the capture reads 32-bit pixels' %
                                   im.bits_per_pixel)
            row = im.width * 4
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            if im.bytes_per_line != row:
                data = b''.join(data[o:o + row] for o in range(0, len(data), im.bytes_per_line))
            return data
        finally:
            x.XFree(im.data)
            x.XFree(image)

    def ink_pixels(self, wid):
        """How much of the page's content shows in the window: the pixels that stand apart from
        the background (the commonest colour of the window's area) by INK_CONTRAST in a colour
        channel, as text and drawn elements do (counted per channel, in pixels' worth). The
        toolkit's empty window, a web view that has not drawn yet (white) and a page that has
        drawn its background alone are one colour and show none."""
        px = self.capture(wid)
        if not px:
            return 0
        grid = collections.Counter(px[o:o + 3] for o in range(0, len(px) - 3, 4 * 97))
        background = grid.most_common(1)[0][0]
        ink = 0
        for c in range(3):
            far = bytes(int(abs(v - background[c]) > INK_CONTRAST) for v in range(256))
            ink += px[c::4].translate(far).count(1)
        return ink // 3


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


def comm(pid):
    """The process's name, or None once it is gone."""
    try:
        return name(pid)
    except OSError:
        return None


def memory_kb(pid):
    """(PSS, private) of the process in kB. PSS shares each library page among the processes
    that map it, so it falls when other WebKit programs run on the machine; the private pages
    (USS) are the process's alone, whatever else runs."""
    pss = private = 0
    with open('/proc/%d/smaps_rollup' % pid) as f:
        for line in f:
            if line.startswith('Pss:'):
                pss = int(line.split()[1])
            elif line.startswith(('Private_Clean:', 'Private_Dirty:')):
                private += int(line.split()[1])
    return pss, private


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
    def __init__(self, label, argv, title, hide, env=None):
        self.label, self.argv, self.title, self.hide = label, argv, title, hide
        self.env = env or {}

    def start(self, home):
        """(process, window, seconds from the start to the page's content)."""
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + '/data',
                   XDG_CACHE_HOME=home + '/cache', XDG_CONFIG_HOME=home + '/config', **self.env)
        t0 = time.monotonic()
        proc = subprocess.Popen(self.argv, env=env, stderr=subprocess.DEVNULL)
        wid = None
        while wid is None and time.monotonic() - t0 < 30:
            wid = find_window(self.title)
            if wid is None:
                time.sleep(0.005)
        if wid is None:
            raise RuntimeError('%s: no window' % self.label)
        while time.monotonic() - t0 < 30:
            seen = time.monotonic()  # the capture shows the window as it was when it began
            if screen().ink_pixels(wid) >= INK_PIXELS:
                self.started = t0
                return proc, wid, seen - t0
            time.sleep(0.005)
        raise RuntimeError('%s: the page showed no content' % self.label)


def cpu_ms(pids):
    """CPU time of the processes so far, threads that have ended included, in ms."""
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/stat' % pid) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, ValueError, IndexError):
            pass
    return total * 1e3 / os.sysconf('SC_CLK_TCK')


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


PSS = 'PSS, every process, MB'
PRIVATE = 'private memory (USS), every process, MB'
COLD = 'cold start → page content, ms'
WARM = 'warm start → page content, ms'
CPU_4S = 'warm start, CPU in the first 4 s, ms'
CPU_4S_WEB = '  of it the web process'
WEB_PROCESS = 'WebKitWebProces'  # as /proc shows its name, cut to 15 bytes


def measure(prog, runs, idle_s, settle_s, start_only):
    out = {}
    home = tempfile.mkdtemp(prefix='drovanel-bench-')
    proc, wid, out[COLD] = prog.start(home)
    stop(proc)
    warm = []
    for _ in range(runs):
        proc, wid, shown = prog.start(home)
        warm.append(shown)
        stop(proc)
    out[WARM] = statistics.median(warm)
    for k in (COLD, WARM):
        out[k] *= 1e3

    proc, wid, _ = prog.start(home)
    time.sleep(max(0, prog.started + 4 - time.monotonic()))
    pids = family(proc.pid)
    out[CPU_4S] = cpu_ms(pids)
    out[CPU_4S_WEB] = cpu_ms([p for p in pids if comm(p) == WEB_PROCESS])
    if start_only:
        stop(proc)
        shutil.rmtree(home, ignore_errors=True)
        return out
    time.sleep(max(0, prog.started + settle_s - time.monotonic()))
    parts, private = {}, 0
    for pid in family(proc.pid):
        pss, own = memory_kb(pid)
        parts[name(pid)] = parts.get(name(pid), 0) + pss / 1024
        private += own / 1024
    out[PSS] = sum(parts.values())
    out[PRIVATE] = private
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
    settle_s = max(arg('--settle-seconds', 30), 4)
    start_only = '--start-only' in sys.argv
    page_dir = tempfile.mkdtemp(prefix='drovanel-peer-')
    page = os.path.join(page_dir, 'index.html')
    with open(page, 'w') as f:
        f.write(PEER_PAGE)
    built = builds()
    programs = [Program('minimal WebKitGTK', [peer, page, PEER_TITLE], PEER_TITLE, hide_peer)]
    programs += [Program(label, [exe], TITLE, hide_main, env) for label, exe, _, env in built]
    with open('/proc/loadavg') as f:
        print('load average at start: %s' % ' '.join(f.read().split()[:3]))
    print('CPUs: %s' % ','.join(str(c) for c in sorted(os.sched_getaffinity(0))))
    if start_only:
        print('start-up rows only')
    else:
        print('rest from the start to the PSS and idle readings: %d s; idle windows: %d s' %
              (settle_s, idle_s))
    results = {p.label: [] for p in programs}
    hotkeys = {label: [] for label, _, bench, _ in built if bench and not start_only}
    for r in range(rounds):
        # Each round in a different order, so that no build always follows the same one.
        order = programs[:1] + (programs[1:] if r % 2 == 0 else programs[:0:-1])
        for p in order:
            results[p.label].append(measure(p, runs, idle_s, settle_s, start_only))
        for label, _, bench, _ in (built if r % 2 == 0 else built[::-1]):
            if label in hotkeys and (got := hotkey_round(bench)):
                hotkeys[label].append(got)
    with open('/proc/loadavg') as f:
        print('load average at end:   %s' % ' '.join(f.read().split()[:3]))

    print('\n%d rounds' % rounds)
    n = len(programs)
    # Each build beside the peer, and each later build beside the first.
    pairs = [(i, 0) for i in range(1, n)] + [(i, 1) for i in range(2, n)]
    table([(p.label, results[p.label]) for p in programs],
          (PSS, PRIVATE, 'idle CPU, main hidden, % of a core',
           'idle CPU, main shown, % of a core', WARM, COLD, CPU_4S, CPU_4S_WEB), pairs)
    # The programs of a round run one after the other, so each round's own ratio leaves out most
    # of what the machine's load did between rounds.
    print('\nstart-up, the median of each round\'s own ratio:')
    for key in (WARM, COLD):
        print('%-40s ' % key + ' | '.join(
            '%s÷%s %5.2f×' % (programs[i].label.split(' ')[0][:8], programs[j].label.split(' ')[0][:8],
                              statistics.median(a[key] / b[key] for a, b in
                                                zip(results[programs[i].label],
                                                    results[programs[j].label])))
            for i, j in pairs))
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
        if start_only:
            break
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
