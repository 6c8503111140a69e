interface ImportMetaEnv {
  /** The build's default gateway address (CMake's QUILLFEN_DEFAULT_GATEWAY); unset in a page-only build. */
  readonly VITE_DEFAULT_GATEWAY?: string;
}
