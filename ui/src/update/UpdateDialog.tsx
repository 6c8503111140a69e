import type { Update } from '../native';

export interface UpdateDialogProps {
  update: Update;
  onClose: () => void;
}

export function UpdateDialog(_props: UpdateDialogProps) {
  return null;
}
