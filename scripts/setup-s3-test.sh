#!/usr/bin/env bash
# Installs what the object-store tests and the push benchmark use, best effort: s3rver (an S3 API
# server, from npm) and the aws command (Debian's awscli, the benchmark's peer and an
# interoperability test). Without them those tests skip with a message; nothing else needs them.
set -uo pipefail

if ! command -v s3rver >/dev/null 2>&1; then
    if command -v npm >/dev/null 2>&1 && npm install -g --silent s3rver@3 >/dev/null 2>&1; then
        echo "s3rver installed for the push tests"
    else
        echo "s3rver is not available (needs npm): the push tests will skip"
    fi
fi
if ! command -v aws >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ] && (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq awscli) >/dev/null 2>&1; then
        echo "awscli installed for the push interoperability test"
    else
        echo "the aws command is not available: its interoperability test and the push benchmark's peer will skip"
    fi
fi
exit 0
