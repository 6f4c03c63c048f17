# Zevra observe hook (PowerShell): forwards one hook event of the coding agent
# to the Zevra server's POST /api/v1/ingest/event. The agent runs it once per
# hook event with the hook's JSON data on standard input.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File observe_hook.ps1 [-Port N] [-Url BASE_URL]
#
# Server: -Url, else http://127.0.0.1:PORT, where PORT is the port in
# ~/.zevra/port (written by the home's one running server at its start,
# removed at its stop), else -Port. Each event is posted once, to that one
# address. An event too large for the server's request body limit (2 MiB) is
# posted with its longest texts cut, each marked as cut, so that it fits.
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

    # A body the server would refuse as too large (over 2 MiB: 413) has the
    # longest texts of the hook data cut, each to the same size and ended by a
    # note of how many characters were cut, so that it fits. A text's size is
    # taken as its UTF-8 bytes and quotes; a pass that its escapes leave still
    # too large cuts deeper. Every other body is sent as it is.
    $limit = 2097152
    $over = [long]($utf8.GetByteCount($body) - $limit)
    if ($over -gt 0) {
        $texts = New-Object System.Collections.Generic.List[object]
        $pending = New-Object System.Collections.Generic.List[object]
        $pending.Add($data)
        while ($pending.Count -gt 0) {
            $holder = $pending[$pending.Count - 1]
            $pending.RemoveAt($pending.Count - 1)
            $isObject = $holder -is [System.Management.Automation.PSCustomObject]
            $keys = New-Object System.Collections.Generic.List[object]
            if ($isObject) {
                foreach ($property in $holder.PSObject.Properties) { $keys.Add($property.Name) }
            } else {
                for ($i = 0; $i -lt $holder.Count; $i++) { $keys.Add($i) }
            }
            foreach ($key in $keys) {
                if ($isObject) { $value = $holder.PSObject.Properties[$key].Value } else { $value = $holder[$key] }
                if ($value -is [string]) {
                    $size = [long]$utf8.GetByteCount($value) + 2
                    $texts.Add([pscustomobject]@{ Holder = $holder; IsObject = $isObject; Key = $key; Text = $value; Size = $size })
                } elseif ($value -is [System.Management.Automation.PSCustomObject] -or $value -is [array]) {
                    $pending.Add($value)
                }
            }
        }
        $texts = @($texts | Sort-Object -Property Size -Descending)
        $excess = $over
        for ($pass = 0; $pass -lt 4 -and $over -gt 0; $pass++) {
            # The size to which the longest texts are cut to take $excess
            # bytes less together (0 when even that falls short).
            $cap = [long]0
            $sum = [long]0
            for ($k = 0; $k -lt $texts.Count; $k++) {
                $sum += $texts[$k].Size
                $next = [long]0
                if ($k + 1 -lt $texts.Count) { $next = $texts[$k + 1].Size }
                if ($sum - ($k + 1) * $next -ge $excess) {
                    $cap = [long][Math]::Floor(($sum - $excess) / ($k + 1))
                    break
                }
            }
            foreach ($t in $texts) {
                if ($t.Size -le $cap) { break }
                $noteLength = '... [cut:  more chars]'.Length + ([string]$t.Text.Length).Length
                $encoded = $utf8.GetBytes($t.Text)
                $end = [int][Math]::Min([Math]::Max([long]0, $cap - 2 - $noteLength), [long]$encoded.Length)
                # Back to the first byte of a character: a surrogate pair is
                # kept or left out whole.
                while ($end -gt 0 -and $end -lt $encoded.Length -and ($encoded[$end] -band 0xC0) -eq 0x80) { $end-- }
                # A text too short to gain from its cut stays whole.
                if (2 + $end + $noteLength -ge $t.Size) { continue }
                # Code units kept (a lone surrogate is written and read back
                # as one replacement character), and characters cut.
                $kept = $utf8.GetCharCount($encoded, 0, $end)
                $count = [System.Text.Encoding]::UTF32.GetByteCount($t.Text.Substring($kept)) / 4
                $cut = $t.Text.Substring(0, $kept) + '... [cut: ' + $count + ' more chars]'
                if ($t.IsObject) { $t.Holder.PSObject.Properties[$t.Key].Value = $cut } else { $t.Holder[$t.Key] = $cut }
            }
            $body = ConvertTo-Json -InputObject $envelope -Compress -Depth 100
            $over = [long]($utf8.GetByteCount($body) - $limit)
            $excess += $over
        }
    }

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
