/* Keeps every shared library loaded until the process exits; linked into the
 * test programs and preloaded into the binary under test.
 *
 * Closing the display unloads the GL libraries and Mesa's driver before the
 * leak check runs at exit. The leak report then shows their allocations as
 * "<unknown module>", which no suppression can name, and the checker may
 * crash on their torn-down thread-local storage. With dlclose a no-op the
 * report names the library that made each allocation. */
int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
