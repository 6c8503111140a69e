import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(resolve(process.cwd(), 'src/styles/theme.css'), 'utf8');

function variables(block: string): string[] {
  return [...block.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1] ?? '').sort();
}

describe('palettes', () => {
  it('the dark palette sets every colour the light one sets', () => {
    const light = css.slice(css.indexOf(':root'), css.indexOf('@media (prefers-color-scheme: dark)'));
    const darkStart = css.indexOf('@media (prefers-color-scheme: dark)');
    const dark = css.slice(darkStart, css.indexOf('\n}\n', darkStart));
    const colours = variables(light).filter((v) => !/^--(font|radius|fade)/.test(v));
    expect(variables(dark)).toEqual(colours);
  });
});
