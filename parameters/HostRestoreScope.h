#pragma once

/**
    While one lives on a thread, the host is restoring a state there and reads every parameter's
    value back itself once the restore returns (JUCE's VST3 wrapper does, in setComponentState).
    The values that thread gives host-facing parameters (MidiParam) then count as known to the
    host, and a report of them that was waiting is dropped.

    A report would come later, from the plug-in's message thread, which inside a host is not the
    host's own: a host that keeps what the plug-in tells it until its next save or block (JUCE's
    VST3 host does) could take it after a newer restore, and hand the older value back to the
    plug-in then, as if the user had set it.
*/
struct HostRestoreScope
{
    HostRestoreScope() noexcept;
    ~HostRestoreScope();

    HostRestoreScope (const HostRestoreScope&) = delete;
    HostRestoreScope& operator= (const HostRestoreScope&) = delete;
};
