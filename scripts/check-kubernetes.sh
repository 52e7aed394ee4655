#!/usr/bin/env bash
# Validates deploy/kubernetes/*.yaml against the Kubernetes API's own schema
# (deploy/kubernetes/check: kubernetes-models, pinned by its lock file,
# installed from the npm registry into a temporary folder), and shows that
# the check fails on broken copies of the Job: a misspelt field, a value of
# the wrong type, an action the API does not know.
#
#   scripts/check-kubernetes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v npm >/dev/null || { echo "check-kubernetes: npm is missing (Node.js with npm)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp deploy/kubernetes/check/package.json deploy/kubernetes/check/package-lock.json \
   deploy/kubernetes/check/validate.mjs "$work"/
(cd "$work" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node "$work/validate.mjs" deploy/kubernetes/*.yaml

job=deploy/kubernetes/ravo-swarm-job.yaml
mkdir "$work/broken"
break_job() {  # NAME SED-EXPRESSION
  sed "$2" "$job" >"$work/broken/$1.yaml"
  if cmp -s "$job" "$work/broken/$1.yaml"; then
    echo "check-kubernetes: the change '$2' does not apply to $job" >&2
    exit 1
  fi
}
break_job misspelt-field 's/backoffLimitPerIndex: 0/backoffLimitPerIndx: 0/'
break_job misspelt-nested-field 's/readOnlyRootFilesystem: true/readOnlyRootFileSystem: true/'
break_job wrong-type 's/completions: 4/completions: "four"/'
break_job unknown-action 's/action: FailIndex/action: Retry/'
break_job not-a-boolean 's/runAsNonRoot: true/runAsNonRoot: "yes"/'
node "$work/validate.mjs" --expect-invalid "$work"/broken/*.yaml
