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
#
# An event too large for the server's request body limit (2 MiB) is cut in
# its hook data until it fits, and posted, as the Node.js hook cuts it: the
# fields that name the event, its session, its agent and its tool call
# (hook_event_name, session_id, agent_id, subagent_id, tool_name,
# tool_use_id) and the envelope's own are never cut. First its longest texts,
# each to the same size (no shorter than 1 KiB as JSON), ended by
# "... [cut: N more chars]"; then, when that is not enough, its longest
# lists, each to the same number of first items (at least one), followed by
# an item "... [cut: N more items]"; then values of any depth, each replaced
# whole by "[cut: N bytes]" (N: the bytes of its JSON text): the smallest
# that makes the event fit, else the largest, and again. Last, should the
# body still be too large, whole values of the hook data go the same way
# until it fits; an event whose envelope and kept fields alone are too large
# is not posted. Sizes are those of the body as this script's JSON writer
# writes it (Windows PowerShell's writes < > & and ' as six-byte escapes),
# and each step is measured on the body written.
#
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

# --- The cut of an event too large for the server's request body limit ---

# The largest request body the server takes (a larger one gets 413).
$BodyLimit = 2097152
# The fewest UTF-8 bytes a cut text keeps as JSON, and the fewest items a cut
# list keeps.
$TextFloor = 1024
$FewestItems = 1
# The writer's depth, its most: it writes deeper values of the hook data as
# their type names.
$WriterDepth = 100
# Fields of the hook data that no cut touches: they name the event, its
# session, its agent and its tool call, by which the server pairs the call's
# start with its end.
$KeptFields = @('hook_event_name', 'session_id', 'agent_id', 'subagent_id', 'tool_name', 'tool_use_id')
$ListNote = '^\.\.\. \[cut: \d+ more items\]$'
$ValueNote = '^\[cut: \d+ bytes\]$'

# A value as the body's writer writes it.
function Write-Json($value) {
    ConvertTo-Json -InputObject $value -Compress -Depth $WriterDepth
}

# The characters that the JSON writer escapes, each with the bytes it writes
# it in ([int] character => bytes), as it writes them: the first 128
# characters, U+0085, U+2028 and U+2029 are written alone and read back.
# Windows PowerShell also writes < > & and ' as six-byte \u00XX escapes.
# All other characters it writes as UTF-8.
function Get-JsonEscapes {
    $probe = New-Object 'string[]' 131
    for ($c = 0; $c -lt 128; $c++) { $probe[$c] = [string][char]$c }
    $probe[128] = [string][char]0x85
    $probe[129] = [string][char]0x2028
    $probe[130] = [string][char]0x2029
    $written = ConvertTo-Json -InputObject $probe -Compress
    $escapes = @{}
    # ["x","\n","\u0001",...]: each string's opening quote is at $at.
    $at = 1
    for ($i = 0; $i -lt $probe.Length; $i++) {
        $width = 1
        if ($written[$at + 1] -eq [char]'\') {
            $width = 2
            if ($written[$at + 2] -eq [char]'u') { $width = 6 }
        }
        if ($width -gt 1) { $escapes[[int]$probe[$i][0]] = $width }
        $at += $width + 3
    }
    if ($at -ne $written.Length) {
        # Not written in the form read: JSON's own escapes.
        $escapes = @{ 0x22 = 2; 0x5C = 2; 8 = 2; 9 = 2; 10 = 2; 12 = 2; 13 = 2 }
        for ($c = 0; $c -lt 32; $c++) { if (-not $escapes.ContainsKey($c)) { $escapes[$c] = 6 } }
    }
    $escapes
}

# The UTF-8 bytes of a text as the JSON writer writes it, quotes included:
# its UTF-8 bytes, and for each character it escapes the bytes its escape
# takes more.
function Get-TextBytes([string]$text) {
    $bytes = [long]$utf8.GetByteCount($text) + 2
    $escaped = $script:Unescaped.Replace($text, '')
    if ($escaped.Length -gt 0) {
        foreach ($c in $script:Escapes.Keys) {
            $n = $escaped.Length - $escaped.Replace([string][char]$c, '').Length
            if ($n -gt 0) { $bytes += $n * ($script:Escapes[$c] - $utf8.GetByteCount([string][char]$c)) }
        }
    }
    $bytes
}

# The characters of a text: a surrogate pair is one, and so is a lone
# surrogate.
function Get-CharCount([string]$text) {
    [long]([System.Text.Encoding]::UTF32.GetByteCount($text) / 4)
}

# A text cut to its longest start that, ended by the note of how many
# characters were cut, takes at most $cap bytes as the writer writes it; a
# surrogate pair is kept or left out whole. A start one code unit longer
# never takes fewer bytes with its note, so the longest is searched by
# halves.
function Get-CutText([string]$text, [long]$cap) {
    $chars = Get-CharCount $text
    $low = [long]0
    $high = [long][Math]::Min([long]$text.Length, $cap)
    while ($low -lt $high) {
        $middle = [long][Math]::Floor(($low + $high + 1) / 2)
        $start = $text.Substring(0, $middle)
        $cut = $start + '... [cut: ' + ($chars - (Get-CharCount $start)) + ' more chars]'
        if ((Get-TextBytes $cut) -le $cap) { $low = $middle } else { $high = $middle - 1 }
    }
    if ($low -gt 0 -and $low -lt $text.Length -and [char]::IsHighSurrogate($text[$low - 1]) -and
        [char]::IsLowSurrogate($text[$low])) {
        $low--
    }
    $start = $text.Substring(0, $low)
    $start + '... [cut: ' + ($chars - (Get-CharCount $start)) + ' more chars]'
}

# The largest size that the texts (their sizes longest first) are cut to so
# that together they take $excess bytes less; 0 when even that falls short.
# Rounded down: the texts cut to it save at least $excess.
function Get-CutSize($sizes, [long]$excess) {
    $sum = [long]0
    for ($k = 0; $k -lt $sizes.Count; $k++) {
        $sum += $sizes[$k]
        $next = [long]0
        if ($k + 1 -lt $sizes.Count) { $next = [long]$sizes[$k + 1] }
        if ($sum - ($k + 1) * $next -ge $excess) { return [long][Math]::Floor(($sum - $excess) / ($k + 1)) }
    }
    [long]0
}

function Test-Holder($value) {
    $value -is [System.Management.Automation.PSCustomObject] -or $value -is [array]
}

function Set-Value($holder, $key, $value) {
    if ($holder -is [System.Management.Automation.PSCustomObject]) {
        $holder.PSObject.Properties[$key].Value = $value
    } else {
        $holder[$key] = $value
    }
}

# The bytes of a value's JSON text that holds no object or list, as the
# writer writes it (a number's as its invariant text, which the writer's may
# differ from by a few bytes), or of one the writer writes as its type name.
function Get-ScalarBytes($value) {
    if ($null -eq $value) { return [long]4 }
    if ($value -is [string]) { return Get-TextBytes $value }
    if ($value -is [bool]) { if ($value) { return [long]4 } else { return [long]5 } }
    if ($value -is [double] -or $value -is [single]) {
        return [long]$value.ToString('R', [System.Globalization.CultureInfo]::InvariantCulture).Length
    }
    if ($value -is [System.IConvertible]) {
        return [long]([System.IConvertible]$value).ToString([System.Globalization.CultureInfo]::InvariantCulture).Length
    }
    Get-TextBytes $value.GetType().FullName
}

# The objects and lists of the hook data that the writer writes out, the
# kept fields' left out, each after the one that holds it (the hook data
# itself first), as columns: Value, Key (in its holder), Parent (the
# holder's index), Pos (its place in a holder that is a list, else -1),
# Items (of a list, else -1), Size (the bytes of its JSON text), Longest (the
# most items a list in it holds, itself included), Scalar (the bytes of the
# largest value it holds that is neither an object nor a list), Start (of a
# list: where the running totals of its items' bytes begin in Sums, 0 first,
# then one an item).
function Get-Containers($data) {
    $t = [pscustomobject]@{
        Value   = New-Object System.Collections.Generic.List[object]
        Key     = New-Object System.Collections.Generic.List[object]
        Parent  = New-Object System.Collections.Generic.List[long]
        Depth   = New-Object System.Collections.Generic.List[long]
        Pos     = New-Object System.Collections.Generic.List[long]
        Items   = New-Object System.Collections.Generic.List[long]
        Size    = New-Object System.Collections.Generic.List[double]
        Longest = New-Object System.Collections.Generic.List[double]
        Scalar  = New-Object System.Collections.Generic.List[double]
        Start   = New-Object System.Collections.Generic.List[long]
        Sums    = New-Object System.Collections.Generic.List[double]
    }
    # Where in Sums a list item's bytes go, for each container in a list.
    $slot = New-Object System.Collections.Generic.List[long]
    $t.Value.Add($data); $t.Key.Add($null); $t.Parent.Add(-1); $t.Depth.Add(1); $t.Pos.Add(-1); $slot.Add(-1)
    for ($i = 0; $i -lt $t.Value.Count; $i++) {
        $holder = $t.Value[$i]
        $inner = $t.Depth[$i] -lt $WriterDepth
        $bytes = [long]2
        $largest = [long]0
        $entries = 0
        if ($holder -is [System.Management.Automation.PSCustomObject]) {
            $t.Items.Add(-1); $t.Start.Add(-1); $t.Longest.Add(0)
            foreach ($property in $holder.PSObject.Properties) {
                $entries++
                $name = $property.Name
                $value = $property.Value
                $kept = $i -eq 0 -and $KeptFields -ccontains $name
                if ($script:Escaped.IsMatch($name)) {
                    $bytes += (Get-TextBytes $name) + 1
                } else {
                    $bytes += $utf8.GetByteCount($name) + 3
                }
                if (-not $kept -and $inner -and (Test-Holder $value)) {
                    $t.Value.Add($value); $t.Key.Add($name); $t.Parent.Add($i)
                    $t.Depth.Add($t.Depth[$i] + 1); $t.Pos.Add(-1); $slot.Add(-1)
                } else {
                    # Plain texts and whole numbers, the most of them, without
                    # a function's cost.
                    if ($value -is [string] -and -not $script:Escaped.IsMatch($value)) {
                        $b = [long]$utf8.GetByteCount($value) + 2
                    } elseif ($value -is [int] -or $value -is [long]) {
                        $b = [long]([string]$value).Length
                    } else {
                        $b = Get-ScalarBytes $value
                    }
                    $bytes += $b
                    if (-not $kept -and $b -gt $largest) { $largest = $b }
                }
            }
        } else {
            $entries = $holder.Count
            $t.Items.Add($entries); $t.Longest.Add($entries); $t.Start.Add($t.Sums.Count); $t.Sums.Add(0)
            for ($j = 0; $j -lt $entries; $j++) {
                $value = $holder[$j]
                if ($inner -and (Test-Holder $value)) {
                    $t.Value.Add($value); $t.Key.Add($j); $t.Parent.Add($i)
                    $t.Depth.Add($t.Depth[$i] + 1); $t.Pos.Add($j); $slot.Add($t.Sums.Count)
                    $t.Sums.Add(0)
                } else {
                    if ($value -is [string] -and -not $script:Escaped.IsMatch($value)) {
                        $b = [long]$utf8.GetByteCount($value) + 2
                    } elseif ($value -is [int] -or $value -is [long]) {
                        $b = [long]([string]$value).Length
                    } else {
                        $b = Get-ScalarBytes $value
                    }
                    $t.Sums.Add($b)
                    $bytes += $b
                    if ($b -gt $largest) { $largest = $b }
                }
            }
        }
        if ($entries -gt 0) { $bytes += $entries - 1 }
        $t.Size.Add($bytes); $t.Scalar.Add($largest)
    }
    # Each holder's size takes in what it holds, and a list's item its bytes.
    for ($i = $t.Value.Count - 1; $i -gt 0; $i--) {
        $p = $t.Parent[$i]
        $t.Size[$p] += $t.Size[$i]
        if ($t.Longest[$i] -gt $t.Longest[$p]) { $t.Longest[$p] = $t.Longest[$i] }
        if ($slot[$i] -ge 0) { $t.Sums[$slot[$i]] = $t.Size[$i] }
    }
    for ($i = 0; $i -lt $t.Value.Count; $i++) {
        $first = $t.Start[$i]
        if ($first -lt 0) { continue }
        for ($j = $first + 1; $j -le $first + $t.Items[$i]; $j++) { $t.Sums[$j] += $t.Sums[$j - 1] }
    }
    $t
}

# How many bytes the hook data would change by were every list of more than
# $keep items cut to its first $keep, the note of how many more there were
# after them: a list whose cut would not make it shorter stays whole (with
# its own lists cut). Marks in $cut (one a container) the lists cut.
function Get-ListCutChange($t, [long]$keep, $cut) {
    $n = $t.Value.Count
    $change = New-Object 'double[]' $n
    $keptChange = New-Object 'double[]' $n
    for ($i = $n - 1; $i -ge 0; $i--) {
        $cut[$i] = $false
        if ($t.Longest[$i] -le $keep) { continue }
        $own = $change[$i]
        $items = $t.Items[$i]
        if ($items -gt $keep) {
            $size = 2 + $t.Sums[$t.Start[$i] + $keep] + $keptChange[$i] + $keep + 24 + ([string]($items - $keep)).Length
            if ($size -lt $t.Size[$i] + $own) {
                $own = $size - $t.Size[$i]
                $cut[$i] = $true
            }
        }
        $change[$i] = $own
        $p = $t.Parent[$i]
        if ($p -lt 0) { continue }
        $change[$p] += $own
        if ($t.Pos[$i] -ge 0 -and $t.Pos[$i] -lt $keep) { $keptChange[$p] += $own }
    }
    $change[0]
}

# Cuts the longest lists of the hook data, each to the same number of items,
# no fewer than $FewestItems: the largest number that saves $over bytes.
function Invoke-ListCut($data, [long]$over) {
    $t = Get-Containers $data
    $n = $t.Value.Count
    $cut = New-Object 'bool[]' $n
    $low = [long]$FewestItems
    $high = [long]$t.Longest[0]
    if ($high -le $low) { return }
    if (-(Get-ListCutChange $t $low $cut) -ge $over) {
        while ($high - $low -gt 1) {
            $middle = [long][Math]::Floor(($low + $high) / 2)
            if (-(Get-ListCutChange $t $middle $cut) -ge $over) { $low = $middle } else { $high = $middle }
        }
    }
    [void](Get-ListCutChange $t $low $cut)
    # Lists held in others first: a holder cut after them keeps their cuts.
    for ($i = $n - 1; $i -ge 0; $i--) {
        if (-not $cut[$i]) { continue }
        $list = $t.Value[$i]
        $kept = New-Object 'object[]' ($low + 1)
        [Array]::Copy($list, $kept, $low)
        $kept[$low] = '... [cut: ' + ($list.Count - $low) + ' more items]'
        Set-Value $t.Value[$t.Parent[$i]] $t.Key[$i] $kept
    }
}

# What a value of $size bytes saves when replaced by the note of its bytes.
function Get-NoteGain([long]$size) {
    $size - 15 - ([string]$size).Length
}

function Get-Value($holder, $key) {
    if ($holder -is [System.Management.Automation.PSCustomObject]) { return ,$holder.PSObject.Properties[$key].Value }
    ,$holder[$key]
}

# Replaces values of the hook data (of any depth, the kept fields' left out)
# whole by the note of their bytes until $over bytes are saved: the smallest
# value that saves all that is still needed, else the largest value, and
# again. The notes of the lists cut are left as they are.
function Invoke-ValueCut($data, [long]$over) {
    $t = Get-Containers $data
    $n = $t.Value.Count
    # The key that each container sits under in the hook data itself.
    $topOf = New-Object 'object[]' $n
    for ($i = 1; $i -lt $n; $i++) {
        if ($t.Parent[$i] -eq 0) { $topOf[$i] = $t.Key[$i] } else { $topOf[$i] = $topOf[$t.Parent[$i]] }
    }
    $gone = New-Object 'System.Collections.Generic.HashSet[string]'
    $saved = [long]0
    while ($saved -lt $over) {
        $need = $over - $saved
        # Where each value weighed sits, its bytes and its key in the hook
        # data: the smallest that saves $need, and the largest.
        $choices = New-Object System.Collections.Generic.List[object]
        for ($i = 0; $i -lt $n; $i++) {
            $top = $topOf[$i]
            if ($i -gt 0 -and $gone.Contains([string]$top)) { continue }
            if ($i -gt 0) {
                $choices.Add(@{
                    Holder = $t.Value[$t.Parent[$i]]; Key = $t.Key[$i]; Size = [long]$t.Size[$i]; Top = $top
                })
            }
            # The plain values of a holder are weighed when one of them may
            # save $need, and always in the hook data itself, where the
            # largest is. At the writer's depth, the objects and lists held
            # are weighed as plain values: it writes them as type names.
            if ($i -gt 0 -and (Get-NoteGain $t.Scalar[$i]) -lt $need) { continue }
            $holder = $t.Value[$i]
            $inner = $t.Depth[$i] -lt $WriterDepth
            if ($holder -is [System.Management.Automation.PSCustomObject]) {
                foreach ($property in $holder.PSObject.Properties) {
                    $value = $property.Value
                    if ($inner -and (Test-Holder $value)) { continue }
                    $name = $property.Name
                    if ($i -eq 0 -and ($KeptFields -ccontains $name -or $gone.Contains($name))) { continue }
                    $choiceTop = $top
                    if ($i -eq 0) { $choiceTop = $name }
                    $size = Get-ScalarBytes $value
                    $choices.Add(@{ Holder = $holder; Key = $name; Size = $size; Top = $choiceTop })
                }
            } else {
                $end = $holder.Count
                if ($end -gt 0 -and $holder[$end - 1] -is [string] -and $holder[$end - 1] -match $ListNote) { $end-- }
                for ($j = 0; $j -lt $end; $j++) {
                    if ($inner -and (Test-Holder $holder[$j])) { continue }
                    $size = Get-ScalarBytes $holder[$j]
                    $choices.Add(@{ Holder = $holder; Key = $j; Size = $size; Top = $top })
                }
            }
        }
        $smallest = $null
        $largest = $null
        foreach ($choice in $choices) {
            $gain = Get-NoteGain $choice.Size
            if ($gain -le 0) { continue }
            if ($gain -ge $need -and ($null -eq $smallest -or $choice.Size -lt $smallest.Size)) { $smallest = $choice }
            if ($null -eq $largest -or $choice.Size -gt $largest.Size) { $largest = $choice }
        }
        $chosen = $smallest
        if ($null -eq $chosen) { $chosen = $largest }
        if ($null -eq $chosen) { return }
        # The note tells the value's bytes as the writer writes it.
        $size = [long]$utf8.GetByteCount((Write-Json (Get-Value $chosen.Holder $chosen.Key)))
        Set-Value $chosen.Holder $chosen.Key ('[cut: ' + $size + ' bytes]')
        $saved += Get-NoteGain $size
        # The largest value is one of the hook data's own: all it held is gone.
        [void]$gone.Add([string]$chosen.Top)
    }
}

# The envelope's JSON text for the request body, $null when even its
# envelope fields and the kept fields of its hook data take more than the
# limit. Every body within the limit is the envelope's JSON text as it is. A
# larger one is cut in its hook data until it fits, the kept fields left
# whole; each step is measured on the body as written, and the next taken
# while it is too large: first its longest texts, each to the same size and
# ended by a note of how many characters were cut, though none below
# $TextFloor bytes; then its longest lists, each to the same number of first
# items (at least $FewestItems) and a last one that notes how many more
# there were; then values of any depth, each replaced whole by a note of its
# bytes: the smallest that makes it fit, else the largest and on. Last, the
# largest values of the hook data itself, until it fits.
function Get-RequestBody($envelope) {
    $body = Write-Json $envelope
    $over = [long]($utf8.GetByteCount($body) - $BodyLimit)
    if ($over -le 0) { return $body }
    $data = $envelope.payload
    $script:Escapes = Get-JsonEscapes
    $class = ($script:Escapes.Keys | ForEach-Object { '\u{0:x4}' -f $_ }) -join ''
    $script:Unescaped = New-Object System.Text.RegularExpressions.Regex ('[^' + $class + ']+')
    $script:Escaped = New-Object System.Text.RegularExpressions.Regex ('[' + $class + ']')

    # The texts that may be cut: where each sits, and its bytes.
    $texts = New-Object System.Collections.Generic.List[object]
    $pending = New-Object System.Collections.Generic.List[object]
    $pending.Add(@($data, 1))
    while ($pending.Count -gt 0) {
        $holder, $depth = $pending[$pending.Count - 1]
        $pending.RemoveAt($pending.Count - 1)
        $isObject = $holder -is [System.Management.Automation.PSCustomObject]
        $keys = New-Object System.Collections.Generic.List[object]
        if ($isObject) {
            foreach ($property in $holder.PSObject.Properties) {
                if ($depth -gt 1 -or $KeptFields -cnotcontains $property.Name) { $keys.Add($property.Name) }
            }
        } else {
            for ($i = 0; $i -lt $holder.Count; $i++) { $keys.Add($i) }
        }
        foreach ($key in $keys) {
            if ($isObject) { $value = $holder.PSObject.Properties[$key].Value } else { $value = $holder[$key] }
            if ($value -is [string]) {
                if ($value.Length * 6 + 2 -le $TextFloor) { continue }
                $size = Get-TextBytes $value
                if ($size -gt $TextFloor) {
                    $texts.Add([pscustomobject]@{ Holder = $holder; Key = $key; Text = $value; Size = $size })
                }
            } elseif ($depth -lt $WriterDepth -and (Test-Holder $value)) {
                $pending.Add(@($value, ($depth + 1)))
            }
        }
    }
    $texts = @($texts | Sort-Object -Property Size -Descending)
    $sizes = @($texts | ForEach-Object { $_.Size })
    $excess = $over
    for ($pass = 0; $pass -lt 4 -and $over -gt 0 -and $texts.Count -gt 0; $pass++) {
        $cap = [Math]::Max([long]$TextFloor, [long](Get-CutSize $sizes $excess))
        foreach ($t in $texts) {
            if ($t.Size -le $cap) { break }
            Set-Value $t.Holder $t.Key (Get-CutText $t.Text $cap)
        }
        $body = Write-Json $envelope
        $over = [long]($utf8.GetByteCount($body) - $BodyLimit)
        $excess += $over
        # Cut as far as texts may be.
        if ($cap -eq $TextFloor) { break }
    }
    for ($pass = 0; $pass -lt 2 -and $over -gt 0; $pass++) {
        Invoke-ListCut $data $over
        $body = Write-Json $envelope
        $over = [long]($utf8.GetByteCount($body) - $BodyLimit)
    }
    for ($pass = 0; $pass -lt 4 -and $over -gt 0; $pass++) {
        Invoke-ValueCut $data $over
        $body = Write-Json $envelope
        $over = [long]($utf8.GetByteCount($body) - $BodyLimit)
    }
    while ($over -gt 0) {
        $largest = $null
        $largestSize = [long]0
        foreach ($property in $data.PSObject.Properties) {
            $value = $property.Value
            if ($KeptFields -ccontains $property.Name) { continue }
            if ($value -is [string] -and $value -match $ValueNote) { continue }
            $size = [long]$utf8.GetByteCount((Write-Json $value))
            if ($size -gt $largestSize) {
                $largest = $property
                $largestSize = $size
            }
        }
        if ($null -eq $largest -or (Get-NoteGain $largestSize) -le 0) { return $null }
        $largest.Value = '[cut: ' + $largestSize + ' bytes]'
        $body = Write-Json $envelope
        $over = [long]($utf8.GetByteCount($body) - $BodyLimit)
    }
    $body
}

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
    $body = Get-RequestBody $envelope
    if ($null -eq $body) { exit 0 }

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
