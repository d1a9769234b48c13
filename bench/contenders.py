"""Fresh-process measurements for the bench/run_*.sh scripts: a command prints one JSON line, and
the contenders of one figure take turns."""
import json
import statistics
import subprocess


def run(cmd):
    """The JSON object on the last line of the command's output."""
    return json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True)
                      .stdout.strip().splitlines()[-1])


def in_turn(*contenders):
    """Each contender is (command, fresh processes). Their processes run in turn, one of each per
    round, so that a change in the machine's load meets all of them alike. Returns, for each
    contender, the median of each number over its processes; other values (a list of counts, say)
    as its first process gave them."""
    runs = [[] for _ in contenders]
    for i in range(max(processes for _, processes in contenders)):
        for (cmd, processes), done in zip(contenders, runs):
            if i < processes:
                done.append(run(cmd))
    return [{k: statistics.median(r[k] for r in done)
             if isinstance(v, (int, float)) and not isinstance(v, bool) else v
             for k, v in done[0].items()} for done in runs]
