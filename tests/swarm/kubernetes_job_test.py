#!/usr/bin/env python3
"""Checks the shape of the Kubernetes load-test Job without a cluster.

usage: kubernetes_job_test.py MANIFEST RAVO_SWARM

The Job must be Indexed with all segments running at once; each pod must
run one distinct segment of the same test (--segment $(JOB_COMPLETION_INDEX)/N
with N the number of completions, the index taken from the pod's completion
index); each pod's summary must go to its own file on a mounted volume; every
$(VAR) in the arguments must come from the container's environment, and every
ConfigMap key it reads must exist; every option must be one that ravo-swarm
knows (as its --help lists them), given as a name and a value.
"""

import re
import subprocess
import sys

import yaml

# The member in which the Kubernetes API holds an object's desired state
# (a name of that API, not of this project).
DESIRED = "spec"

INDEX_FIELD = "metadata.annotations['batch.kubernetes.io/job-completion-index']"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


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
    check(job_state.get("backoffLimit") == 0, "a failed segment is not retried")
    pod = job_state["template"][DESIRED]
    check(pod.get("restartPolicy") == "Never", "restartPolicy Never")
    containers = pod["containers"]
    check(len(containers) == 1, "one container")
    container = containers[0]
    check(container.get("command") == ["ravo-swarm"], "the container runs ravo-swarm")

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
            env[entry["name"]] = ("value", entry.get("value"))
    check(env.get("JOB_COMPLETION_INDEX") == ("field", INDEX_FIELD),
          "JOB_COMPLETION_INDEX comes from the pod's completion index")

    args = [str(a) for a in container["args"]]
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

    summary = options.get("--summary", "")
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
    print("ok: %d segments of %d sessions, summaries in %s" % (count, sessions, summary))


if __name__ == "__main__":
    main()
