# Zevra observe hook (PowerShell): forwards one hook event of the coding agent
# to the Zevra server's POST /api/v1/ingest/event. The agent runs it once per
# hook event with the hook's JSON data on standard input.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File observe_hook.ps1 [-Port N] [-Url BASE_URL]
#
# Server: -Url, else http://127.0.0.1:PORT, where PORT is the port in
# ~/.zevra/port (rewritten by the server at every start), else -Port. When
# nothing listens at the port file's port (that server stopped while another
# runs), the event goes to -Port.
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

    # The URLs to post to, in order; the next one only when the connection
    # to the one before was refused.
    if ($Url) {
        $targets = @($Url + '/api/v1/ingest/event')
    } else {
        $ports = @($Port)
        $portFile = Join-Path (Join-Path $HOME '.zevra') 'port'
        if (Test-Path -LiteralPath $portFile -PathType Leaf) {
            $text = [System.IO.File]::ReadAllText($portFile)
            $number = 0
            if ($text -and [int]::TryParse($text.Trim(), [ref]$number) -and $number -ge 1 -and $number -le 65535) {
                if ($number -eq $Port) { $ports = @($number) } else { $ports = @($number, $Port) }
            }
        }
        $targets = @($ports | ForEach-Object { 'http://127.0.0.1:' + $_ + '/api/v1/ingest/event' })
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
    # Five seconds for all attempts together.
    $clock = [System.Diagnostics.Stopwatch]::StartNew()
    $left = 5
    foreach ($target in $targets) {
        if ($left -lt 1) { break }
        $refused = $false
        try {
            Invoke-WebRequest -Uri $target -Method Post -Body $bytes -ContentType 'application/json' -TimeoutSec $left -UseBasicParsing | Out-Null
        } catch {
            # The reply and any failure are discarded; only a refused
            # connection (nothing was sent) moves on to the next URL.
            $cause = $_.Exception
            while ($cause) {
                if ($cause -is [System.Net.Sockets.SocketException] -and
                    $cause.SocketErrorCode -eq [System.Net.Sockets.SocketError]::ConnectionRefused) {
                    $refused = $true
                    break
                }
                $cause = $cause.InnerException
            }
        }
        if (-not $refused) { break }
        $left = [int][Math]::Floor(5 - $clock.Elapsed.TotalSeconds)
    }
} catch {
    # nothing is reported to the agent
}
exit 0
