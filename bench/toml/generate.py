#!/usr/bin/env python3
"""Writes a Codex-style config.toml of about the asked size, the same bytes on every run.

The file looks like a long-used Codex configuration: a few top-level settings, then provider,
profile, MCP server and project tables, with comments, blank lines, quoted keys, arrays and
inline tables, as people write them.
"""
import sys

HEAD = """# Codex configuration
model = "gpt-5-codex"
model_provider = "newapi"
approval_policy = "on-request"
sandbox_mode = "workspace-write"
model_reasoning_effort = "medium"

[features]
web_search_request = true
view_image_tool = true

[tui]
notifications = ["agent-turn-complete", "approval-requested"]

[history]
persistence = "save-all"
max_bytes = 10_485_760

[shell_environment_policy]
inherit = "core"
exclude = ["AWS_*", "AZURE_*"]
set = { CI = "1", PAGER = "cat" }

[model_providers.newapi]
name = "New API"
base_url = "https://gateway.example.com:88/v1"
env_key = "NEWAI_API_KEY"
wire_api = "responses"
requires_openai_auth = false
"""

BLOCK = """
# provider {n} (added {year}-{month:02d}-{day:02d})
[model_providers.provider_{n:05d}]
name = "Provider {n}"
base_url = "https://gateway-{n:05d}.example.com:88/v1"
env_key = "PROVIDER_{n:05d}_API_KEY"
wire_api = "responses"
query_params = {{ api-version = "2025-04-01" }}
request_max_retries = {retries}
stream_idle_timeout_ms = 300_000

[profiles.profile_{n:05d}]
model = "gpt-5-codex"
model_provider = "provider_{n:05d}"
approval_policy = "never"   # trusted work
model_reasoning_effort = 'high'

[mcp_servers.server_{n:05d}]
command = "npx"
args = ["-y", "@modelcontextprotocol/server-filesystem", "/home/user/src/project-{n:05d}"]
env = {{ API_TOKEN = "tok-{n:05d}", LOG_LEVEL = "info" }}
startup_timeout_sec = 20.0

[projects."/home/user/src/project-{n:05d}"]
trust_level = "trusted"
"""


def generate(size: int) -> str:
    parts = [HEAD]
    total = len(HEAD)
    n = 0
    while total < size:
        n += 1
        block = BLOCK.format(n=n, year=2024 + n % 2, month=1 + n % 12, day=1 + n % 28, retries=n % 5)
        parts.append(block)
        total += len(block)
    return "".join(parts)


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit("usage: generate.py SIZE_IN_BYTES OUTPUT")
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
        out.write(generate(int(sys.argv[1])))


if __name__ == "__main__":
    main()
