#!/usr/bin/env bash
# The message key and IV are deployment settings and never live in the repository. A development
# build gets random ones in ui/.env.local (untracked) the first time; a deployment supplies its own
# through the environment or its own .env.local.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [ ! -f .env.local ] && [ -z "${VITE_MESSAGE_KEY:-}" ]; then
  umask 077
  {
    echo "# Generated for development by scripts/ui-settings.sh. Keep private."
    echo "VITE_MESSAGE_KEY=$(openssl rand -hex 19)"
    echo "VITE_MESSAGE_IV=$(openssl rand -hex 8 | cut -c1-15)"
  } > .env.local
  echo "ui-settings: created ui/.env.local with a random development message key"
fi
