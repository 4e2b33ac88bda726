#pragma once

// Whether the view follows the source's end as it grows: off, on, or paused
// by the user's move away from the end until End takes it up again.
enum class Following { off, on, paused };
