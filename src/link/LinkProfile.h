#pragma once

// How the link paces a transaction. Prescribed is the drive's documented
// timing: one byte per millisecond and fixed waits around each reply. Fast is
// for drives and adapters that take a request in one piece: the whole frame
// in one write, the reply taken in as soon as it is whole (looked for from the
// moment it can first be complete, at the port's line speed, up to the
// turnaround allowance), and no fixed waits beyond that. Frames, checks,
// counted looks, attempts and messages are the same in both.
enum class LinkProfile { Prescribed, Fast };
