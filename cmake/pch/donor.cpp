// Gives each precompiled-header donor target a file to compile.
