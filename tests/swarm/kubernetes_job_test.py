#!/usr/bin/env python3
"""Checks the shape of the Kubernetes load-test Job without a cluster.

usage: kubernetes_job_test.py MANIFEST RAVO_SWARM [RAVO_SERVER DATA_DIR]

The Job must be Indexed with all segments running at once; each pod must
run one distinct segment of the same test (--segment $(JOB_COMPLETION_INDEX)/N
with N the number of completions, the index taken from the pod's completion
index); each pod's summary must go to its own file on a mounted volume; every
$(VAR) in the arguments must come from the container's environment, and every
ConfigMap key it reads must exist; every option must be one that ravo-swarm
knows (as its --help lists them), given as a name and a value.

A segment's failure must not end the others, and a breach (exit status 1)
must be kept as a result while any other failure ends the Job; the pods must
pass the restricted Pod Security Standard, with memory for their sessions;
every segment waits for the ConfigMap's start time.

With RAVO_SERVER and DATA_DIR the pods also run here, as Kubernetes would
start them (the container's command and arguments with its environment
expanded, the results volume a folder of its own), against a local server
reached by the name localhost, with fewer and shorter sessions: each pod's
last line of output is its summary (also when it breached its thresholds,
and when it was stopped by SIGTERM), the same as its summary file, and the
last lines merge into the one test.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import yaml

# The member in which the Kubernetes API holds an object's desired state
# (a name of that API, not of this project).
DESIRED = "spec"

INDEX_FIELD = "metadata.annotations['batch.kubernetes.io/job-completion-index']"

# Peak resident memory of ravo-swarm per session with the shared world and
# 31 visible players (1000 sessions on one thread, 2026-12-19: 85 MiB, of
# which 6 MiB with one session), and what the program needs besides.
SESSION_KIB = 80
BASE_MIB = 8

MEMORY_UNITS = {"Ki": 1 / 1024, "Mi": 1, "Gi": 1024}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def mebibytes(quantity):
    match = re.fullmatch(r"([0-9]+)(Ki|Mi|Gi)", str(quantity))
    check(match is not None, "memory %s in Ki, Mi or Gi" % quantity)
    return int(match.group(1)) * MEMORY_UNITS[match.group(2)]


def expand(text, env):
    """$(NAME) replaced as Kubernetes does: defined names only."""
    return re.sub(r"\$\(([A-Za-z_][A-Za-z0-9_]*)\)",
                  lambda m: env[m.group(1)] if m.group(1) in env else m.group(0), text)


def failure_action(policy, container, exit_code):
    """The action of the first rule of the pod failure policy that matches
    a pod whose container ended with exit_code (Count: none matches)."""
    for rule in policy.get("rules", []):
        codes = rule.get("onExitCodes")
        if not codes or codes.get("containerName", container) != container:
            continue
        inside = exit_code in codes["values"]
        if inside == (codes["operator"] == "In"):
            return rule["action"]
    return "Count"


def check_failure_handling(job_state, container_name, count):
    check(job_state.get("backoffLimitPerIndex") == 0, "a failed segment is not retried")
    check("backoffLimit" not in job_state,
          "no backoffLimit: its count over all segments would end the others")
    check(job_state.get("maxFailedIndexes") == count,
          "every segment runs to its end, whichever others failed")
    policy = job_state.get("podFailurePolicy", {})
    check(failure_action(policy, container_name, 1) == "FailIndex",
          "a breach (exit status 1) is the segment's result: its index fails, the others go on")
    for code in (2, 3, 137, 143):
        check(failure_action(policy, container_name, code) == "FailJob",
              "exit status %d (not a result) ends the test" % code)
    deadline = job_state.get("activeDeadlineSeconds")
    check(isinstance(deadline, int) and 0 < deadline <= 3600, "activeDeadlineSeconds set")


def check_restricted(pod, container):
    pod_context = pod.get("securityContext", {})
    context = container.get("securityContext", {})

    def setting(name):
        return context.get(name, pod_context.get(name))
    check(setting("runAsNonRoot") is True, "runAsNonRoot")
    user = setting("runAsUser")
    check(isinstance(user, int) and user > 0, "a numeric user other than root")
    seccomp = context.get("seccompProfile", pod_context.get("seccompProfile", {}))
    check(seccomp.get("type") == "RuntimeDefault", "seccomp RuntimeDefault")
    check(context.get("allowPrivilegeEscalation") is False, "no privilege escalation")
    check(context.get("readOnlyRootFilesystem") is True, "a read-only root file system")
    check(context.get("capabilities", {}).get("drop") == ["ALL"]
          and not context.get("capabilities", {}).get("add"), "every capability dropped")
    for volume in pod.get("volumes", []):
        check(set(volume) - {"name"} <= {"emptyDir", "configMap", "secret", "projected"},
              "volume %s of a type the restricted standard allows" % volume["name"])


def main():
    manifest, program = sys.argv[1], sys.argv[2]
    with open(manifest, encoding="utf-8") as stream:
        documents = [d for d in yaml.safe_load_all(stream) if d]
    jobs = [d for d in documents if d.get("kind") == "Job"]
    check(len(jobs) == 1, "exactly one Job")
    job = jobs[0]
    check(job.get("apiVersion") == "batch/v1", "Job is batch/v1")
    maps = {d["metadata"]["name"]: d.get("data", {})
            for d in documents if d.get("kind") == "ConfigMap"}

    job_state = job[DESIRED]
    check(job_state.get("completionMode") == "Indexed", "completionMode Indexed")
    count = job_state.get("completions")
    check(isinstance(count, int) and count >= 1, "completions set")
    check(job_state.get("parallelism") == count, "all segments run at once")
    pod = job_state["template"][DESIRED]
    check(pod.get("restartPolicy") == "Never", "restartPolicy Never")
    containers = pod["containers"]
    check(len(containers) == 1, "one container")
    container = containers[0]
    command = [str(c) for c in container.get("command", [])]
    check(len(command) == 4 and command[:2] == ["/bin/sh", "-c"] and command[3] == "ravo-swarm"
          and 'ravo-swarm "$@"' in command[2], "the container runs ravo-swarm")
    check_failure_handling(job_state, container["name"], count)
    check_restricted(pod, container)

    env = {}
    for entry in container.get("env", []):
        source = entry.get("valueFrom", {})
        if "fieldRef" in source:
            env[entry["name"]] = ("field", source["fieldRef"]["fieldPath"])
        elif "configMapKeyRef" in source:
            ref = source["configMapKeyRef"]
            check(ref["name"] in maps, "ConfigMap %s exists" % ref["name"])
            check(ref["key"] in maps[ref["name"]],
                  "ConfigMap %s has key %s" % (ref["name"], ref["key"]))
            env[entry["name"]] = ("map", ref["key"])
        else:
            env[entry["name"]] = ("value", expand(str(entry.get("value")), {
                name: value for name, (kind, value) in env.items() if kind == "value"}))
    check(env.get("JOB_COMPLETION_INDEX") == ("field", INDEX_FIELD),
          "JOB_COMPLETION_INDEX comes from the pod's completion index")

    args = [str(a) for a in container["args"]]
    values = {name: value for name, (kind, value) in env.items() if kind == "value"}
    for arg in args:
        for name in re.findall(r"\$\(([A-Za-z_][A-Za-z0-9_]*)\)", arg):
            check(name in env, "$(%s) is defined in the container's environment" % name)

    usage = subprocess.run([program, "--help"], check=True, capture_output=True,
                           text=True).stdout
    known = set(re.findall(r"^\s+(--[a-z0-9-]+)", usage, re.MULTILINE))
    check(len(args) % 2 == 0, "options come as name and value pairs")
    options = {}
    for name, value in zip(args[0::2], args[1::2]):
        check(name in known, "%s is a ravo-swarm option" % name)
        check(name not in options, "%s given once" % name)
        options[name] = value

    check(options.get("--segment") == "$(JOB_COMPLETION_INDEX)/%d" % count,
          "--segment is $(JOB_COMPLETION_INDEX)/%d" % count)
    sessions = int(options.get("--sessions", "0"))
    check(sessions >= count, "every segment holds sessions")

    summary = expand(options.get("--summary", ""), values)
    check("$(JOB_COMPLETION_INDEX)" in summary, "each segment writes its own summary")
    mounts = [m["mountPath"] for m in container.get("volumeMounts", [])]
    check(any(summary.startswith(m.rstrip("/") + "/") for m in mounts),
          "the summary is written to a mounted volume")
    volumes = {v["name"] for v in pod.get("volumes", [])}
    for mount in container.get("volumeMounts", []):
        check(mount["name"] in volumes, "volume %s exists" % mount["name"])

    # The arguments of each pod, as Kubernetes expands them.
    for index in range(count):
        expanded = [a.replace("$(JOB_COMPLETION_INDEX)", str(index)) for a in args]
        segment = expanded[expanded.index("--segment") + 1]
        check(segment == "%d/%d" % (index, count), "pod %d runs segment %s" % (index, segment))

    start = options.get("--start-at", "")
    check(re.fullmatch(r"\$\(([A-Za-z_]+)\)", start) and env.get(start[2:-1], ("",))[0] == "map",
          "every segment waits for the start time of the ConfigMap")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", maps["ravo-swarm-target"][env[start[2:-1]][1]]),
          "the ConfigMap's start time is a UTC time")

    per_segment = -(-sessions // count)
    limits = container.get("resources", {}).get("limits", {})
    requests = container.get("resources", {}).get("requests", {})
    needed = per_segment * SESSION_KIB / 1024 + BASE_MIB
    check("memory" in limits and "memory" in requests, "memory requested and limited")
    check(mebibytes(requests["memory"]) >= needed,
          "memory for %d sessions a segment (%.0f MiB)" % (per_segment, needed))
    check(mebibytes(limits["memory"]) >= mebibytes(requests["memory"]), "limit at least the request")
    print("ok: %d segments of %d sessions, summaries in %s" % (count, sessions, summary))

    if len(sys.argv) >= 5:
        run_pods(container, args, env, maps, count, program, sys.argv[3], sys.argv[4])


def start_server(server, data, folder):
    out = open(os.path.join(folder, "server.jsonl"), "w")
    process = subprocess.Popen([server, "--port", "0", "--data", data], stdout=out,
                               stderr=subprocess.DEVNULL)
    for _ in range(100):
        with open(out.name) as lines:
            first = lines.readline()
        if first.endswith("\n"):
            return process, str(json.loads(first)["port"])
        time.sleep(0.05)
    process.kill()
    fail("the server did not start")


def pod_command(container, args, env, maps, index, overrides, results):
    """The pod's argument vector and environment as Kubernetes expands them,
    with the ConfigMap's values and some options replaced."""
    values = {"JOB_COMPLETION_INDEX": str(index)}
    for entry in container["env"]:
        kind, value = env[entry["name"]]
        if kind == "map":
            values[entry["name"]] = overrides.get(value, maps["ravo-swarm-target"][value])
        elif kind == "value":
            values[entry["name"]] = expand(value, values).replace("/results/", results + "/")
    expanded = [expand(a, values) for a in args]
    for name, value in overrides.items():
        if name.startswith("--"):
            expanded[expanded.index(name) + 1] = value
    command = [expand(c, values) for c in container["command"]]
    environment = dict(os.environ, **values)
    return command + expanded, environment


def parsed(line):
    try:
        return json.loads(line)
    except ValueError:
        return {}


def last_line(text):
    lines = text.splitlines()
    return lines[-1] if lines else ""


def run_pods(container, args, env, maps, count, program, server, data):
    bin_dir = os.path.dirname(os.path.abspath(program))
    with tempfile.TemporaryDirectory() as folder:
        process, port = start_server(server, data, folder)
        try:
            run_pods_against(container, args, env, maps, count, program, bin_dir, port, folder)
        finally:
            process.terminate()
            process.wait(timeout=10)


def run_pods_against(container, args, env, maps, count, program, bin_dir, port, folder):
    moment = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 2))
    base = {"host": "localhost", "port": port, "start-at": moment,
            "--sessions": str(2 * count), "--duration-ms": "500", "--ramp-per-second": "100",
            "--max-join-ms-p95": "2000", "--max-rtt-ms-p99": "2000"}
    # Segment 1 logs in with names the server does not know: it breaches.
    breaching = 1
    pods = []
    for index in range(count):
        overrides = dict(base)
        if index == breaching:
            overrides["--login-prefix"] = "nobody-"
        results = os.path.join(folder, "results-%d" % index)
        os.mkdir(results)
        argv, environment = pod_command(container, args, env, maps, index, overrides, results)
        environment["PATH"] = bin_dir + ":/usr/bin:/bin"
        pods.append((index, results, subprocess.Popen(
            argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
            cwd=folder)))
    tails = []
    for index, results, pod in pods:
        out, err = pod.communicate(timeout=60)
        check(err == "", "pod %d: nothing on standard error besides the log: %r" % (index, err))
        expected = 1 if index == breaching else 0
        check(pod.returncode == expected,
              "pod %d: exit status %d, not %d:\n%s" % (index, pod.returncode, expected, out))
        last = last_line(out)
        check(parsed(last).get("event") == "summary",
              "pod %d: the last line is the summary, not %r" % (index, last))
        with open(os.path.join(results, "summary-%d.json" % index)) as stream:
            check(stream.read().rstrip("\n") == last,
                  "pod %d: the summary file holds the last line" % index)
        check("waiting for the start at " + moment in out, "pod %d waited for the start" % index)
        if index == breaching:
            check("threshold breached" in out, "pod %d: the breach is in its log" % index)
        tail = os.path.join(folder, "tail-%d.json" % index)
        with open(tail, "w") as stream:
            stream.write(last + "\n")
        tails.append(tail)
    merged = subprocess.run([program, "merge"] + tails, capture_output=True, text=True, timeout=30)
    check(merged.returncode == 1, "the merged test failed by segment %d: %s" % (breaching, merged.stderr))
    result = parsed(last_line(merged.stdout))
    check(result.get("passed") is False and result.get("started") == 2 * count
          and result.get("checks", {}).get("login", {}).get("failed") == 2,
          "the merged test: every session once, the breaching segment's logins failed: %r"
          % {k: result.get(k) for k in ("passed", "started", "checks", "verdict")})

    # Stopped by SIGTERM (the pod deleted, the deadline reached): the shell
    # passes it on and the summary is still the last line.
    results = os.path.join(folder, "results-stopped")
    os.mkdir(results)
    overrides = dict(base, **{"start-at": "+0s", "--duration-ms": "30000"})
    argv, environment = pod_command(container, args, env, maps, 0, overrides, results)
    environment["PATH"] = bin_dir + ":/usr/bin:/bin"
    pod = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, env=environment, cwd=folder)
    first = pod.stdout.readline()
    check('"event":"progress"' in first, "the stopped pod ran: %r" % first)
    pod.send_signal(signal.SIGTERM)
    out = first + pod.communicate(timeout=20)[0]
    summary = parsed(last_line(out))
    check(summary.get("event") == "summary" and summary.get("joined") == 2,
          "a pod stopped by SIGTERM ends with its summary: %r" % last_line(out))
    check(pod.returncode == 0, "the stopped pod's sessions left in order (exit status %d)" % pod.returncode)
    print("ok: %d pods run here; segment %d breached and kept its summary; a stop by SIGTERM too"
          % (count, breaching))


if __name__ == "__main__":
    main()
