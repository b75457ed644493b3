/** The relay service's official origin; set at build time to match the policy's connect-src. */
export const defaultEdgeOrigin: string = __QZ_DEFAULT_EDGE_ORIGIN__;
