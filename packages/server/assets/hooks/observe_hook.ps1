# Zevra observe hook (PowerShell): forwards one hook event of the coding agent
# to the Zevra server's POST /api/v1/ingest/event. The agent runs it once per
# hook event with the hook's JSON data on standard input.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File observe_hook.ps1 [-Port N] [-Url BASE_URL]
#
# Server: -Url, else http://127.0.0.1:PORT, where PORT is the port in
# ~/.zevra/port (written by the home's one running server at its start,
# removed at its stop), else -Port. Each event is posted once, to that one
# address.
# PowerShell's own commands only. It prints nothing and always exits with
# status 0, so that a missing or slow server never disturbs the agent.

param(
    [int]$Port = 3000,
    [string]$Url = ''
)

$ErrorActionPreference = 'SilentlyContinue'
$WarningPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
$InformationPreference = 'SilentlyContinue'

try {
    # The hook data, read as UTF-8 whatever the console's code page.
    $utf8 = New-Object System.Text.UTF8Encoding($false)
    $reader = New-Object System.IO.StreamReader([Console]::OpenStandardInput(), $utf8)
    $raw = $reader.ReadToEnd()
    if ([string]::IsNullOrWhiteSpace($raw)) { exit 0 }
    if (-not $raw.TrimStart().StartsWith('{')) { exit 0 }

    $data = ConvertFrom-Json -InputObject $raw
    if ($data -isnot [System.Management.Automation.PSCustomObject]) { exit 0 }
    if (-not $data.hook_event_name) { exit 0 }

    if ($Url) {
        $target = $Url + '/api/v1/ingest/event'
    } else {
        $portFile = Join-Path (Join-Path $HOME '.zevra') 'port'
        if (Test-Path -LiteralPath $portFile -PathType Leaf) {
            $text = [System.IO.File]::ReadAllText($portFile)
            $number = 0
            if ($text -and [int]::TryParse($text.Trim(), [ref]$number) -and $number -ge 1 -and $number -le 65535) {
                $Port = $number
            }
        }
        $target = 'http://127.0.0.1:' + $Port + '/api/v1/ingest/event'
    }

    $hook = $data.hook_event_name
    $flags = @{}
    if ($hook -is [string]) {
        if ($hook -eq 'SessionStart') {
            $flags['startsSession'] = $true
            $flags['clearsNotification'] = $true
        } elseif ($hook -eq 'SessionEnd' -or $hook -eq 'Stop') {
            $flags['stopsSession'] = $true
        }
    }

    if (-not $data.model) {
        foreach ($name in @('CLAUDE_MODEL', 'ANTHROPIC_MODEL', 'ANTHROPIC_DEFAULT_MODEL', 'OPENAI_MODEL')) {
            $value = [Environment]::GetEnvironmentVariable($name)
            if ($value) {
                Add-Member -InputObject $data -NotePropertyName 'model' -NotePropertyValue $value -Force
                break
            }
        }
    }

    $sessionId = 'unknown'
    if ($data.session_id) { $sessionId = $data.session_id }
    $agentId = 'root'
    if ($data.agent_id) { $agentId = $data.agent_id }
    $toolName = ''
    if ($data.tool_name) { $toolName = $data.tool_name }
    $cwd = (Get-Location).Path
    if ($data.cwd) { $cwd = $data.cwd }
    $epoch = New-Object System.DateTime(1970, 1, 1, 0, 0, 0, [System.DateTimeKind]::Utc)
    $timestamp = [long][Math]::Round(([DateTime]::UtcNow - $epoch).TotalMilliseconds)

    $envelope = [ordered]@{
        agentClass = 'claude-code'
        sessionId  = $sessionId
        agentId    = $agentId
        hookName   = $hook
        toolName   = $toolName
        payload    = $data
        cwd        = $cwd
        timestamp  = $timestamp
        flags      = $flags
    }
    # Depth 100 (the writer's most): a lower depth would turn deeper values
    # of the hook data into their type names.
    $body = ConvertTo-Json -InputObject $envelope -Compress -Depth 100

    # The body goes as UTF-8 bytes (a string body would be sent as ISO-8859-1),
    # without waiting for a "100 Continue" the server does not send.
    [System.Net.ServicePointManager]::Expect100Continue = $false
    $bytes = $utf8.GetBytes($body)
    try {
        Invoke-WebRequest -Uri $target -Method Post -Body $bytes -ContentType 'application/json' -TimeoutSec 5 -UseBasicParsing | Out-Null
    } catch {
        # the reply and any failure are discarded
    }
} catch {
    # nothing is reported to the agent
}
exit 0
