/** Replaced at build time by the relay service's official origin (vite.config.ts). */
declare const __QZ_DEFAULT_EDGE_ORIGIN__: string;
