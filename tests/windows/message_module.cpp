/*
 * Trips the container's own index check inside this DLL.
 */
#include "message_module.h"

#include "containers/cluster.h"

void veltraneMessageModuleReadPastTheEnd()
{
    // Being const, it can only use a const operator[].
    const veltrane::cluster<double> empty;
    (void)empty[0];
}
