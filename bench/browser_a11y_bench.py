#!/usr/bin/python3
"""What the password guard's request for accessibility costs a browser: Chromium showing a long
local form, with the session's accessibility status off (as on a desktop without assistive
tools) and on with its window read once by an assistive tool (as the guard leaves it). Per
round and state: the proportional set size of all Chromium processes once the page has loaded,
and their CPU time while idle and while text is typed into a field. Prints medians.
Run inside run-with-x.sh (a private X server, session bus and accessibility bus):
    bench/run-browser-a11y-bench.sh [rounds]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import gi
import gi.repository.GLib

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
LOAD_S, IDLE_S, TYPE_S = 12.0, 10.0, 10.0


def page(path):
    rows = '\n'.join(
        f'<p>第 {i} 段：{"正文 " * 30}</p><label>字段 {i} <input name="f{i}"></label>'
        for i in range(600))
    with open(path, 'w', encoding='utf-8') as f:
        f.write('<!doctype html><meta charset="utf-8"><title>长表单</title>'
                '<input id="first" autofocus><input type="password">' + rows)


def set_status(on):
    subprocess.run(['gdbus', 'call', '--session', '-d', 'org.a11y.Bus', '-o', '/org/a11y/bus',
                    '-m', 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled',
                    f'<{"true" if on else "false"}>'], check=True, stdout=subprocess.DEVNULL)


def chromium_pids(root):
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        try:
            with open(f'/proc/{pid}/task/{pid}/children') as f:
                todo += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return out


def pss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f'/proc/{pid}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def cpu_s(pids):
    tick = os.sysconf('SC_CLK_TCK')
    total = 0
    for pid in pids:
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / tick


def read_windows():
    """What an assistive tool does when a window comes to the front: read its attributes."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            win = app.get_child_at_index(j)
            if win is not None:
                win.get_attributes()


def page_exposed():
    """Whether the page itself (not only the window frame) is on the bus."""
    def find(node, depth):
        if node is None or depth > 12:
            return False
        try:
            if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                return True
            return any(find(node.get_child_at_index(i), depth + 1)
                       for i in range(min(node.get_child_count(), 20)))
        except gi.repository.GLib.Error:
            return False
    return find(Atspi.get_desktop(0), 0)


def one_round(on, work):
    set_status(on)
    prof = tempfile.mkdtemp(dir=work)
    path = os.path.join(work, 'form.html')
    env = dict(os.environ, HOME=prof, XDG_CONFIG_HOME=prof + '/config',
               XDG_CACHE_HOME=prof + '/cache')
    proc = subprocess.Popen(
        ['chromium', '--no-sandbox', f'--user-data-dir={prof}/profile', '--no-first-run',
         '--no-default-browser-check', '--password-store=basic',
         '--disable-background-networking', '--disable-component-update', '--disable-gpu',
         '--log-level=3', '--window-size=1000,700', 'file://' + path],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(LOAD_S / 2)
        if on:
            read_windows()
        time.sleep(LOAD_S / 2)
        pids = chromium_pids(proc.pid)
        pss = pss_mb(pids)
        c0 = cpu_s(pids)
        time.sleep(IDLE_S)
        c1 = cpu_s(chromium_pids(proc.pid))
        typer = subprocess.Popen(['xdotool', 'type', '--delay', '50', 'abcdefghij' * 40])
        time.sleep(TYPE_S)
        typer.kill()
        typer.wait()
        c2 = cpu_s(chromium_pids(proc.pid))
        exposed = page_exposed()
        return pss, (c1 - c0) / IDLE_S * 100, (c2 - c1) / TYPE_S * 100, exposed
    finally:
        proc.terminate()
        proc.wait()
        time.sleep(1)


def main():
    with tempfile.TemporaryDirectory(prefix='drovanel-a11y-bench-') as work:
        page(os.path.join(work, 'form.html'))
        results = {False: [], True: []}
        for _ in range(ROUNDS):
            for on in (False, True):  # alternating, so that drift of the machine hits both
                results[on].append(one_round(on, work))
        set_status(False)
    print(f'Chromium, a form of 600 paragraphs and fields, {ROUNDS} rounds (medians)')
    print(f'{"accessibility":<16}{"PSS MB":>10}{"idle CPU %":>12}{"typing CPU %":>14}')
    for on in (False, True):
        r = results[on]
        print(f'{"on + read" if on else "off":<16}'
              f'{statistics.median(x[0] for x in r):>10.0f}'
              f'{statistics.median(x[1] for x in r):>12.1f}'
              f'{statistics.median(x[2] for x in r):>14.1f}')
    for on in (False, True):
        print(f'  rounds, {"on" if on else "off"}: ' + '; '.join(
            f'{x[0]:.0f} MB {x[1]:.1f} % {x[2]:.1f} %' for x in results[on]))
    print(f'page on the accessibility bus: off {sum(x[3] for x in results[False])}/{ROUNDS}, '
          f'on {sum(x[3] for x in results[True])}/{ROUNDS} rounds')


if __name__ == '__main__':
    main()
