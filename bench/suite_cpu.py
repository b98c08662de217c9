#!/usr/bin/env python3
# The suite's CPU time, entry by entry: runs every ctest entry of a build
# folder (as `ctest --show-only=json-v1` lists them, with their environment,
# folder, RUN_SERIAL and PROCESSORS) on N slots and records each entry's wall
# time and the user and system time of its whole process tree (wait4's
# rusage, children included). Prints the totals and the entries that cost
# the most; the JSON keeps every entry, so two runs compare entry by entry.
# Longest first, by ctest's recorded times when the folder has them. Entries
# that exit non-zero are named (those ctest passes by WILL_FAIL or a pass
# expression among them): the pass or failure is ctest's to judge.
#   python3 bench/suite_cpu.py BUILD [JOBS=4] [OUT.json] [REGEX] [TOP=30]
import json, os, re, subprocess, sys, time

build = sys.argv[1]
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
out = sys.argv[3] if len(sys.argv) > 3 else 'suite_cpu.json'
regex = re.compile(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4] else None
top = int(sys.argv[5]) if len(sys.argv) > 5 else 30
listing = json.loads(subprocess.check_output(['ctest', '--test-dir', build, '--show-only=json-v1']))
cost = {}
try:
    for line in open(os.path.join(build, 'Testing/Temporary/CTestCostData.txt')):
        p = line.split()
        if len(p) >= 3 and p[0] != '---':
            cost[p[0]] = float(p[2])
except OSError:
    pass
queue = []
for t in listing['tests']:
    if regex and not regex.search(t['name']):
        continue
    p = {q['name']: q['value'] for q in t.get('properties', [])}
    queue.append((t['name'], t['command'], p, float(p.get('COST', cost.get(t['name'], 0.0)))))
queue.sort(key=lambda x: -x[3])
logs = out + '.logs'
os.makedirs(logs, exist_ok=True)
running, results, free, serial_running = {}, [], jobs, False
t0 = time.time()
while queue or running:
    started = True
    while started and queue and not serial_running:
        started = False
        for i, (name, cmd, p, _) in enumerate(queue):
            need, serial = int(p.get('PROCESSORS', 1)), bool(p.get('RUN_SERIAL', False))
            if (serial and running) or (not serial and need > free):
                continue
            env = dict(os.environ)
            for kv in p.get('ENVIRONMENT', []):
                k, v = kv.split('=', 1)
                env[k] = v
            log = open(os.path.join(logs, re.sub(r'[^A-Za-z0-9_.-]', '_', name)[:150]), 'wb')
            proc = subprocess.Popen(cmd, cwd=p.get('WORKING_DIRECTORY'), env=env, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            running[proc.pid] = (name, time.time(), need, serial, proc, log)
            free -= need
            serial_running = serial
            queue.pop(i)
            started = True
            break
    if not running:
        continue
    pid, status, ru = os.wait4(-1, 0)
    if pid not in running:
        continue
    name, start, need, serial, proc, log = running.pop(pid)
    log.close()
    free += need
    serial_running = serial_running and not serial
    rc = os.waitstatus_to_exitcode(status)
    results.append({'name': name, 'wall': time.time() - start, 'user': ru.ru_utime, 'sys': ru.ru_stime, 'rc': rc})
    if rc != 0:
        print('exit', rc, name, flush=True)
wall = time.time() - t0
json.dump({'total_wall': wall, 'results': results}, open(out, 'w'), indent=0)
user, system = sum(r['user'] for r in results), sum(r['sys'] for r in results)
print('%d entries, %.1f s wall, %.1f user + %.1f sys = %.2f CPU-minutes' % (len(results), wall, user, system,
                                                                           (user + system) / 60))
for r in sorted(results, key=lambda r: -(r['user'] + r['sys']))[:top]:
    print('%7.1f %6.1f %6.1f %6.1f  %s' % (r['user'] + r['sys'], r['user'], r['sys'], r['wall'], r['name']))
