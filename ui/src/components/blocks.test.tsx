import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Alert, Button, Field, ProgressBar } from './blocks';
import { ErrorBoundary } from './ErrorBoundary';
import { BrandLine, LOGO_MARK_PATH } from './brand';
import { App } from '../App';
import { Frame } from '../frame/store';

describe('ProgressBar', () => {
  it.each([
    [-1, '100%', undefined],
    [0, '0%', '0'],
    [0.425, '42.5%', '43'],
    [1, '100%', '100'],
    [1.3, '100%', '100'],
  ])('value %s fills %s', (value, width, now) => {
    render(<ProgressBar value={value} />);
    const bar = screen.getByRole('progressbar');
    expect((bar.firstChild as HTMLElement).style.width).toBe(width);
    if (now === undefined) expect(bar).not.toHaveAttribute('aria-valuenow');
    else expect(bar).toHaveAttribute('aria-valuenow', now);
  });
});

describe('blocks', () => {
  it('buttons never submit and carry their kind and size', () => {
    render(
      <form>
        <Button variant="danger" small disabled>
          删除
        </Button>
      </form>,
    );
    const button = screen.getByRole('button', { name: '删除' });
    expect(button).toHaveAttribute('type', 'button');
    expect(button).toHaveClass('btn', 'btn-danger', 'btn-small');
    expect(button).toBeDisabled();
  });

  it('an error alert is announced at once, the others politely', () => {
    render(
      <>
        <Alert kind="error">出错了</Alert>
        <Alert kind="success">好了</Alert>
      </>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('出错了');
    expect(screen.getByRole('status')).toHaveTextContent('好了');
  });

  it('a field is named by its label', () => {
    render(<Field label="用户名" placeholder="New API 用户名" />);
    expect(screen.getByLabelText('用户名')).toHaveAttribute('placeholder', 'New API 用户名');
  });
});

describe('brand', () => {
  it('the brand line shows the mark of the page icon and the product name', () => {
    const { container } = render(<BrandLine />);
    expect(container).toHaveTextContent('Larchmere');
    const icon = readFileSync(resolve(process.cwd(), 'public/brand-mark.svg'), 'utf8');
    expect(icon).toContain(`d="${LOGO_MARK_PATH}"`);
    expect(container.querySelector('path')?.getAttribute('d')).toBe(LOGO_MARK_PATH);
  });

  it('the page starts on the boot view', () => {
    render(<App frame={new Frame()} />);
    expect(screen.getByText('启动中…')).toBeInTheDocument();
  });
});

describe('ErrorBoundary', () => {
  it('shows the sentence and a button that runs the way back in place of what failed', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const back = vi.fn();
    function Broken(): never {
      throw new Error('boom');
    }
    render(
      <ErrorBoundary sentence="页面出了意外错误。" back="重新载入" onBack={back}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('页面出了意外错误。');
    screen.getByRole('button', { name: '重新载入' }).click();
    expect(back).toHaveBeenCalledTimes(1);
  });
});
